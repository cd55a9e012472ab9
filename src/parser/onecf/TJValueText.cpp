#include "parser/onecf/TJValueText.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "agent/server/TextHash.h"
#include "json/Escape.h"
#include "parser/onecf/Utf8Text.h"

namespace zarvent::parser::onecf {

namespace {

using agent::server::hashAscii;

// Whether the ASCII byte c goes into the text and out to JSON unchanged.
inline bool plainAscii(uint8_t c) { return json::kEscapes.kind[c] == 0; }

// Whether none of the eight bytes of x needs care: no control character, no byte from 0x80 up,
// no quotation mark, no reverse solidus.
inline bool plainWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v; };
  // A borrow only starts at a byte below the space, which is flagged anyway.
  const uint64_t below = (x - 0x20 * kOnes) & ~x;
  const uint64_t flags = x | below | zeroByte(x ^ ('"' * kOnes)) | zeroByte(x ^ ('\\' * kOnes));
  return (flags & kHigh) == 0;
}

inline uint64_t load(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// Fewer than sixteen plain ASCII bytes: checked and copied with two overlapping loads, no loop.
// False (nothing written) when some byte needs care.
inline bool shortPlain(char* out, const uint8_t* p, size_t n) {
  if (n >= 8) {
    const uint64_t head = load(p, 8), tail = load(p + n - 8, 8);
    if (!plainWord(head) || !plainWord(tail)) return false;
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
    return true;
  }
  if (n >= 4) {
    const uint64_t head = load(p, 4), tail = load(p + n - 4, 4);
    if (!plainWord(head | tail << 32)) return false;
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
    return true;
  }
  uint64_t word = 0x2020202020202020ULL;  // spaces stand for the missing bytes
  std::memcpy(&word, p, n);
  if (!plainWord(word)) return false;
  std::memcpy(out, &word, 4);
  return true;
}

// The code unit of a character of one or two bytes at p.
inline uint32_t shortUnit(const uint8_t* p) {
  const uint32_t c = p[0];
  return c < 0x80 ? c : ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
}

// The hash over the characters of one or two bytes that start at the set bits of `starts`.
inline uint32_t hashStarts(uint32_t h, const uint8_t* p, unsigned starts) {
  for (; starts != 0; starts &= starts - 1) h = h * 31 + shortUnit(p + __builtin_ctz(starts));
  return h;
}

// One character that is not plain ASCII: written, hashed, and its length returned.
inline size_t oneChar(char*& out, const uint8_t* p, size_t left, bool xml, uint32_t& h) {
  const uint8_t c = p[0];
  if (c < 0x80) {
    if (xml && c < 0x20 && c != 9 && c != 10 && c != 13) {
      *out++ = '?';
      h = h * 31 + '?';
    } else {
      out += json::writeAsciiEscape(out, c);
      h = h * 31 + c;
    }
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && left >= 2 && (p[1] & 0xC0) == 0x80) {
    out[0] = static_cast<char>(c);
    out[1] = static_cast<char>(p[1]);
    out += 2;
    h = h * 31 + shortUnit(p);
    return 2;
  }
  const DecodedChar d = decodeChar(p, left, xml);
  if (d.kind == DecodedChar::REPLACED) {
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    out += 3;
    h = h * 31 + 0xFFFD;
  } else if (d.kind == DecodedChar::QUESTION) {
    *out++ = '?';
    h = h * 31 + '?';
  } else {
    std::memcpy(out, p, d.length);
    out += d.length;
    if (d.length == 3) {
      h = h * 31 + (((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
    } else {  // four bytes: a surrogate pair
      const uint32_t cp =
          (((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu)) -
          0x10000;
      h = h * 31 + (0xD800 + (cp >> 10));
      h = h * 31 + (0xDC00 + (cp & 0x3FF));
    }
  }
  return d.length;
}

#if defined(__SSE2__)
// Bits of the bytes of v that need a look of their own: those JSON escapes and those from 0x80
// up, except the two-byte characters (lead 0xC2..0xDF, then a continuation byte) that lie wholly
// in the block. `conts` gets the bits of the continuation bytes.
inline unsigned blockStops(__m128i v, unsigned& conts) {
  const __m128i special = _mm_or_si128(
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(special));
  conts = 0;
  if (_mm_movemask_epi8(v) == 0) return stops;
  const __m128i leadBits = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0)));
  const __m128i isLead = _mm_andnot_si128(
      _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),  // 0xC0 and 0xC1 are no leads
      _mm_cmpeq_epi8(leadBits, _mm_set1_epi8(static_cast<char>(0xC0))));
  const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(isLead));
  conts = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                       _mm_set1_epi8(static_cast<char>(0x80)))));
  const unsigned pairs = leads & (conts >> 1);
  return stops & ~(pairs | (pairs << 1));
}
#endif

}  // namespace

char* writeValueText(char* out, const uint8_t* p, size_t n, bool xml, uint32_t& hash) {
  uint32_t h = hash;
  const uint8_t* const end = p + n;
  if (n < 16 && shortPlain(out, p, n)) {
    hash = hashAscii(h, p, n);
    return out + n;
  }
  while (p < end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      unsigned conts;
      const unsigned stops = blockStops(v, conts);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      if (stops == 0) {
        h = conts == 0 ? agent::server::hashAsciiBlock(h, v) : hashStarts(h, p, ~conts & 0xFFFF);
        p += 16;
        out += 16;
        continue;
      }
      const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
      const unsigned before = (1u << k) - 1;
      h = (conts & before) == 0 ? hashAscii(h, p, k) : hashStarts(h, p, ~conts & before);
      p += k;
      out += k;
      p += oneChar(out, p, static_cast<size_t>(end - p), xml, h);
      continue;
    }
#endif
    const uint8_t c = *p;
    if (c < 0x80 && plainAscii(c)) {
      *out++ = static_cast<char>(c);
      h = h * 31 + c;
      ++p;
      continue;
    }
    p += oneChar(out, p, static_cast<size_t>(end - p), xml, h);
  }
  hash = h;
  return out;
}

}  // namespace zarvent::parser::onecf
