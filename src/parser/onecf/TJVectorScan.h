// Vector scanning of journal bytes: the run of a value's bytes up to the next byte the reader
// must look at, and the run of a value's text that decoding and JSON leave as it is. Sixteen
// bytes a step with SSE2, thirty-two with AVX2 where the processor has it; the choice is made
// once, here, and the narrow and wide forms give the same results.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvent::parser::onecf::vector_scan {

// Whether the wide forms are used.
bool wide();

// The first byte from p on that needs a look in a value: `stop1`, `stop2`, a byte that does not
// begin a character (lead and continuation bytes) lying wholly before `lim`, or `lim`. Line
// feeds passed are added to `lines` when `countLines` is set.
// (Its first block is looked at here, the rest out of line.)
const uint8_t* valueStopAfterFirstBlock(const uint8_t* p, const uint8_t* lim, uint8_t stop1,
                                        uint8_t stop2, bool countLines, int64_t& lines);
inline const uint8_t* valueStop(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                                bool countLines, int64_t& lines) {
  // Most values are short: a first narrow block, before the wide steps for long ones.
#if defined(__SSE2__)
  if (lim - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stop1))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stop2)))),
                     _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))));
    // The first byte that is a stop, a line feed or from 0x80 up: before it nothing is counted.
    if (stops != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
      p += k;
      if (*p == stop1 || *p == stop2) return p;
    } else {
      p += 16;
    }
  }
#endif
  return valueStopAfterFirstBlock(p, lim, stop1, stop2, countLines, lines);
}

// The first byte from p on that ends a run of name bytes: one from 0x80 up, a line feed, a
// carriage return, a quotation mark, an apostrophe, a comma, a hyphen or an equals sign; or lim.
inline const uint8_t* nameEnd(const uint8_t* p, const uint8_t* lim) {
#if defined(__SSE2__)
  for (; lim - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(v, is('\n')), _mm_or_si128(is('\r'), is('"'))),
                     _mm_or_si128(_mm_or_si128(is('\''), is(',')), _mm_or_si128(is('-'), is('='))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return p + __builtin_ctz(mask);
  }
#endif
  for (; p < lim; ++p) {
    const uint8_t c = *p;
    if (c >= 0x80 || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ',' || c == '-' ||
        c == '=')
      break;
  }
  return p;
}

// Copies to `out`, and goes on with textHash `hash` over, the run of bytes from p (of the n
// there) made of characters that decoding and JSON leave unchanged: ASCII other than control
// characters, the quotation mark and the reverse solidus, and two-byte characters (lead
// 0xC2..0xDF) lying wholly in a block. Returns the run's length: it ends at a byte that is not
// such (or that begins a character across the end of a block), or at the end. May store up to 32
// bytes past the run's copy.
size_t plainText(char* out, const uint8_t* p, size_t n, uint32_t& hash);

// Both forms, for tests; the wide ones only where wide() holds.
const uint8_t* valueStopNarrow(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                               bool countLines, int64_t& lines);
const uint8_t* valueStopWide(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                             bool countLines, int64_t& lines);
size_t plainTextNarrow(char* out, const uint8_t* p, size_t n, uint32_t& hash);
size_t plainTextWide(char* out, const uint8_t* p, size_t n, uint32_t& hash);

}  // namespace zarvent::parser::onecf::vector_scan
