#include "parser/onecf/TJVectorScan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZARVENT_WIDE_SCAN 1
#define WIDE __attribute__((target("avx2,popcnt")))
#endif

#include "agent/server/TextHash.h"

namespace zarvent::parser::onecf::vector_scan {

namespace {

inline int popcount16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}

// After the block loops: the scalar tail of valueStop, and the look at a byte from 0x80 up.
// Returns the stop, or nullptr to go on from `p` (moved past a whole character).
inline const uint8_t* valueStopTail(const uint8_t*& p, const uint8_t* lim, uint8_t stop1,
                                    uint8_t stop2, bool countLines, int64_t& lines) {
  while (p < lim) {
    const uint8_t c = *p;
    if (c >= 0x80 || c == stop1 || c == stop2) break;
    lines += c == '\n' && countLines;
    ++p;
  }
  if (p >= lim || *p < 0x80) return p;
  const uint8_t c = *p;
  const int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || lim - p < n) return p;
  for (int k = 1; k < n; ++k)
    if ((p[k] & 0xC0) != 0x80) return p;
  p += n;
  return nullptr;
}

#if defined(__SSE2__)
// Sixteen-byte steps of valueStop: true at a stop (p moved to the block's byte that needs a look).
inline bool valueStopBlocks16(const uint8_t*& p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                              bool countLines, int64_t& lines) {
  const __m128i s1 = _mm_set1_epi8(static_cast<char>(stop1));
  const __m128i s2 = _mm_set1_epi8(static_cast<char>(stop2));
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i leadBits = _mm_set1_epi8(static_cast<char>(0xE0)),
                lead = _mm_set1_epi8(static_cast<char>(0xC0)),
                contBits = _mm_set1_epi8(static_cast<char>(0xC0)),
                cont = _mm_set1_epi8(static_cast<char>(0x80));
  while (lim - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    unsigned stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, s1), _mm_cmpeq_epi8(v, s2))));
    if (high != 0) {
      // Two-byte characters (Cyrillic text) that lie wholly in the block need no look.
      const unsigned leads = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, leadBits), lead)));
      const unsigned conts = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, contBits), cont)));
      const unsigned pairs = leads & (conts >> 1);
      stops |= high & ~(pairs | (pairs << 1));
    }
    const unsigned lfs =
        countLines ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl))) : 0;
    if (stops == 0) {
      if (lfs) lines += popcount16(lfs);
      p += 16;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
    if (lfs) lines += popcount16(lfs & ((1u << k) - 1));
    p += k;
    return true;
  }
  return false;
}

// Bits of the bytes of v that end a plain run: those JSON escapes and those from 0x80 up, except
// the two-byte characters (lead 0xC2..0xDF, then a continuation byte) lying wholly in the block.
// `conts` gets the bits of the continuation bytes.
inline unsigned textStops16(__m128i v, unsigned& conts) {
  const __m128i special = _mm_or_si128(
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(special));
  conts = 0;
  if (_mm_movemask_epi8(v) == 0) return stops;
  // Signed compare: 0x80..0xC1 are below 0xC2, so 0xC0 and 0xC1 are no leads.
  const __m128i isLead =
      _mm_andnot_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                       _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                      _mm_set1_epi8(static_cast<char>(0xC0))));
  const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(isLead));
  conts = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                       _mm_set1_epi8(static_cast<char>(0x80)))));
  const unsigned pairs = leads & (conts >> 1);
  return stops & ~(pairs | (pairs << 1));
}
#endif

// The code unit of a character of one or two bytes at p.
inline uint32_t shortUnit(const uint8_t* p) {
  const uint32_t c = p[0];
  const uint32_t pair = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  return c < 0x80 ? c : pair;
}

// The hash over the characters of one or two bytes that start at the set bits of `starts`, up to
// four at a time: one multiply on the hash's chain for four characters.
template <class Mask>
inline uint32_t hashStarts(uint32_t h, const uint8_t* p, Mask starts) {
  using agent::server::text_hash::power31;
  auto next = [&] {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(starts));
    starts &= starts - 1;
    return shortUnit(p + i);
  };
  while (starts != 0) {
    const uint32_t a = next();
    if (starts == 0) return h * 31 + a;
    const uint32_t b = next();
    if (starts == 0) return h * power31(2) + a * 31 + b;
    const uint32_t c = next();
    if (starts == 0) return h * power31(3) + a * power31(2) + b * 31 + c;
    const uint32_t d = next();
    h = h * power31(4) + a * power31(3) + b * power31(2) + c * 31 + d;
  }
  return h;
}

#if defined(__SSE2__)
// Sixteen-byte steps of plainText; returns at a stop or with fewer than sixteen bytes left.
inline size_t plainText16(char* out, const uint8_t* p, size_t n, uint32_t& hash, size_t i) {
  uint32_t h = hash;
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned conts;
    const unsigned stops = textStops16(v, conts);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    if (stops == 0) {
      h = conts == 0 ? agent::server::hashAsciiBlock(h, v) : hashStarts(h, p + i, ~conts & 0xFFFFu);
      i += 16;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
    const unsigned before = (1u << k) - 1;
    h = (conts & before) == 0 ? agent::server::hashAscii(h, p + i, k)
                              : hashStarts(h, p + i, ~conts & before);
    i += k;
    break;
  }
  hash = h;
  return i;
}
#endif

#if defined(ZARVENT_WIDE_SCAN)
WIDE inline unsigned popcount32(unsigned x) { return static_cast<unsigned>(__builtin_popcount(x)); }

WIDE bool valueStopBlocks32(const uint8_t*& p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                            bool countLines, int64_t& lines) {
  const __m256i s1 = _mm256_set1_epi8(static_cast<char>(stop1));
  const __m256i s2 = _mm256_set1_epi8(static_cast<char>(stop2));
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i leadBits = _mm256_set1_epi8(static_cast<char>(0xE0)),
                lead = _mm256_set1_epi8(static_cast<char>(0xC0)),
                contBits = _mm256_set1_epi8(static_cast<char>(0xC0)),
                cont = _mm256_set1_epi8(static_cast<char>(0x80));
  while (lim - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const unsigned high = static_cast<unsigned>(_mm256_movemask_epi8(v));
    unsigned stops = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, s1), _mm256_cmpeq_epi8(v, s2))));
    if (high != 0) {
      const unsigned leads = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, leadBits), lead)));
      const unsigned conts = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, contBits), cont)));
      const unsigned pairs = leads & (conts >> 1);
      stops |= high & ~(pairs | (pairs << 1));
    }
    const unsigned lfs =
        countLines ? static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, nl))) : 0;
    if (stops == 0) {
      lines += popcount32(lfs);
      p += 32;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
    lines += popcount32(lfs & ((1u << k) - 1));
    p += k;
    return true;
  }
  return false;
}

WIDE inline unsigned textStops32(__m256i v, unsigned& conts) {
  const __m256i special =
      _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
  const unsigned stops = static_cast<unsigned>(_mm256_movemask_epi8(special));
  conts = 0;
  if (_mm256_movemask_epi8(v) == 0) return stops;
  const __m256i isLead = _mm256_andnot_si256(
      _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xC2)), v),
      _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xE0))),
                        _mm256_set1_epi8(static_cast<char>(0xC0))));
  const unsigned leads = static_cast<unsigned>(_mm256_movemask_epi8(isLead));
  conts = static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xC0))),
                        _mm256_set1_epi8(static_cast<char>(0x80)))));
  const unsigned pairs = leads & (conts >> 1);
  return stops & ~(pairs | (pairs << 1));
}

WIDE size_t plainText32(char* out, const uint8_t* p, size_t n, uint32_t& hash) {
  using agent::server::hashAsciiBlock;
  uint32_t h = hash;
  size_t i = 0;
  while (n - i >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    unsigned conts;
    const unsigned stops = textStops32(v, conts);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    if (stops == 0) {
      if (conts == 0)
        h = hashAsciiBlock(hashAsciiBlock(h, _mm256_castsi256_si128(v)),
                           _mm256_extracti128_si256(v, 1));
      else
        h = hashStarts(h, p + i, ~conts);
      i += 32;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
    const unsigned before = (1u << k) - 1;  // k < 32
    h = (conts & before) == 0 ? agent::server::hashAscii(h, p + i, k)
                              : hashStarts(h, p + i, ~conts & before);
    hash = h;
    return i + k;
  }
  hash = h;
  return plainText16(out, p, n, hash, i);
}

bool detectWide() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
const bool kWide = detectWide();
#else
const bool kWide = false;
#endif

}  // namespace

bool wide() { return kWide; }

const uint8_t* valueStopNarrow(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                               bool countLines, int64_t& lines) {
  for (;;) {
#if defined(__SSE2__)
    valueStopBlocks16(p, lim, stop1, stop2, countLines, lines);
#endif
    if (const uint8_t* stop = valueStopTail(p, lim, stop1, stop2, countLines, lines)) return stop;
  }
}

const uint8_t* valueStopWide(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                             bool countLines, int64_t& lines) {
#if defined(ZARVENT_WIDE_SCAN)
  for (;;) {
    if (!valueStopBlocks32(p, lim, stop1, stop2, countLines, lines))
      valueStopBlocks16(p, lim, stop1, stop2, countLines, lines);
    if (const uint8_t* stop = valueStopTail(p, lim, stop1, stop2, countLines, lines)) return stop;
  }
#else
  return valueStopNarrow(p, lim, stop1, stop2, countLines, lines);
#endif
}

const uint8_t* valueStop(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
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
  return kWide ? valueStopWide(p, lim, stop1, stop2, countLines, lines)
               : valueStopNarrow(p, lim, stop1, stop2, countLines, lines);
}

size_t plainTextNarrow(char* out, const uint8_t* p, size_t n, uint32_t& hash) {
#if defined(__SSE2__)
  return plainText16(out, p, n, hash, 0);
#else
  (void)out, (void)p, (void)n, (void)hash;
  return 0;
#endif
}

size_t plainTextWide(char* out, const uint8_t* p, size_t n, uint32_t& hash) {
#if defined(ZARVENT_WIDE_SCAN)
  return plainText32(out, p, n, hash);
#else
  return plainTextNarrow(out, p, n, hash);
#endif
}

size_t plainText(char* out, const uint8_t* p, size_t n, uint32_t& hash) {
  return kWide ? plainTextWide(out, p, n, hash) : plainTextNarrow(out, p, n, hash);
}

}  // namespace zarvent::parser::onecf::vector_scan
