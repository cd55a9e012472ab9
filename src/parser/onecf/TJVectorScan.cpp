/*
 * Scans journal bytes in blocks with SSE2 or AVX2 and leaves what a block cannot settle to scalar
 * code. The valueStop functions look for a stop byte and count newlines on the way; the plainText
 * functions copy text that needs no escape and continue its hash. Both work on masks with one bit
 * per byte, in which two-byte characters lying wholly in a block do not count as stops. A
 * processor check made once at start-up picks the wide or the narrow version, and the wide one
 * hands its leftovers to the sixteen-byte steps.
 */
#include "parser/onecf/TJVectorScan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZARVENT_WIDE_SCAN 1
// Lets a single function use AVX2 and popcnt whatever the build's own target is. Such a function
// may run only on a processor that has both, which is what kWide tells.
#define WIDE __attribute__((target("avx2,popcnt")))
#endif

#include <cstring>

#include "agent/server/TextHash.h"

namespace zarvent::parser::onecf::vector_scan {

namespace {

// Sums neighbouring bits in twos, fours and eights: 0xFFFF becomes 0xAAAA, 0x4444, 0x0808 and
// finally 16. The last mask keeps five bits because 16 does not fit in four.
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
    // A stop byte leaves the loop before the newline test, so a newline given as a stop is not
    // counted. The block loops keep the same rule by masking off the bits from the stop up.
    if (c >= 0x80 || c == stop1 || c == stop2) break;
    lines += c == '\n' && countLines;
    ++p;
  }
  if (p >= lim || *p < 0x80) return p;
  const uint8_t c = *p;
  // The lead byte's high bits give the length; 0 means a stray continuation byte or a byte from
  // 0xF8 up. Those, and a character cut off by lim, are returned as a stop at their first byte, so
  // a caller has to look at the byte it gets back.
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
      // Shifted down by one, a continuation bit lands on the byte before it. For 'a' 0xD0 0x96
      // 'b', leads is 0b0010, conts is 0b0100 and pairs is 0b0010, so bytes 1 and 2 are no stops.
      // A lead in byte 15 finds no partner and stays a stop; valueStopTail then steps over that
      // character.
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
    // Counts the newlines below the stop: for k = 3 the mask is 0b111.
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
  // As signed bytes, those from 0x80 up are negative and so below 0x20: one compare marks both
  // control characters and non-ASCII bytes. Whole pairs are taken out again at the end.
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
  // For 0xD0 0x96 this is (0x10 << 6) | 0x16 = 0x416.
  const uint32_t pair = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  return c < 0x80 ? c : pair;
}

// The hash over the characters of one or two bytes that start at the set bits of `starts`, up to
// four at a time: one multiply on the hash's chain for four characters.
template <class Mask>
inline uint32_t hashStarts(uint32_t h, const uint8_t* p, Mask starts) {
  using agent::server::text_hash::power31;
  // The lowest set bit is the earliest character, and starts & (starts - 1) clears it.
  // __builtin_ctz is undefined for zero, hence the test before each further call.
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
    // Four steps of h * 31 + unit multiplied out. Unsigned arithmetic wraps, so the result equals
    // that of single steps; the returns above are the same formula for one to three remaining
    // characters.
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
    // The whole block is stored before its stops are acted on. Bytes from the stop onward are
    // leftovers for the caller to write over, so `out` needs room for sixteen bytes here even if
    // the run ends sooner.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    if (stops == 0) {
      // Without stops, each byte that is not a continuation byte starts a character, so ~conts is
      // the mask of starts. Without continuation bytes as well, the block is pure ASCII.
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

// Must judge bytes exactly as valueStopBlocks16 does, since valueStopWide lets that function
// finish what is left here, up to 31 bytes.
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
      // Bit 31 of pairs is never set, because conts >> 1 brings in a zero there, so pairs << 1
      // loses nothing.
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
  // AVX2 compares signed bytes for greater-than but not for less-than, so the operands are
  // swapped; the outcome is that of textStops16.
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

// `sum` plus the code units of the characters that start in the first eight of `bytes` (where
// `starts` has all bits set; the bytes after them in `nextBytes`), each times 31 to its exponent
// (`exponents`, below 33).
WIDE inline __m256i weighedUnits(__m256i sum, __m128i bytes, __m128i nextBytes, __m128i exponents,
                                 __m128i starts, __m256i units, __m256i eights) {
  const __m256i b = _mm256_cvtepu8_epi32(bytes);
  const __m256i nb = _mm256_cvtepu8_epi32(nextBytes);
  const __m256i e = _mm256_cvtepu8_epi32(exponents);
  const __m256i pair =
      _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(b, _mm256_set1_epi32(0x1F)), 6),
                      _mm256_and_si256(nb, _mm256_set1_epi32(0x3F)));
  const __m256i ascii = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x80), b);
  // A start is 0xFF, which sign extension widens to a full 32-bit mask. Bytes that start no
  // character therefore add zero, whatever was computed for them.
  const __m256i unit =
      _mm256_and_si256(_mm256_cvtepi8_epi32(starts), _mm256_blendv_epi8(pair, b, ascii));
  // A permute can look up only eight entries, so the exponent is split into its low three bits and
  // its eights: 19 = 3 + 2 * 8 gives 31^3 * 31^16 = 31^19.
  const __m256i weight = _mm256_mullo_epi32(
      _mm256_permutevar8x32_epi32(units, _mm256_and_si256(e, _mm256_set1_epi32(7))),
      _mm256_permutevar8x32_epi32(eights, _mm256_srli_epi32(e, 3)));
  return _mm256_add_epi32(sum, _mm256_mullo_epi32(unit, weight));
}

// textHash of the first `length` bytes of a block, ASCII and two-byte characters that all lie
// wholly in them, without a step per character: each character's code unit is weighed by 31 to the
// count of characters after it, found by a prefix count over the bytes that start characters.
WIDE inline uint32_t hashMixedBlock(uint32_t h, __m256i v, unsigned length = 32) {
  using agent::server::text_hash::power31;
  static constexpr uint32_t kUnits[8] = {power31(0), power31(1), power31(2), power31(3),
                                         power31(4), power31(5), power31(6), power31(7)};
  // A character in the block has at most 31 others after it, so indexes 0 to 3 are the ones that
  // matter; the rest fill the vector.
  static constexpr uint32_t kEights[8] = {power31(0),  power31(8),  power31(16), power31(24),
                                          power31(32), power31(32), power31(32), power31(32)};
  // Indexed by the number of characters, 0 to 32.
  static constexpr uint32_t kBlock[33] = {
      power31(0),  power31(1),  power31(2),  power31(3),  power31(4),  power31(5),  power31(6),
      power31(7),  power31(8),  power31(9),  power31(10), power31(11), power31(12), power31(13),
      power31(14), power31(15), power31(16), power31(17), power31(18), power31(19), power31(20),
      power31(21), power31(22), power31(23), power31(24), power31(25), power31(26), power31(27),
      power31(28), power31(29), power31(30), power31(31), power31(32)};
  const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kUnits));
  const __m256i eights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kEights));
  // Bytes that start a character count 1; the inclusive prefix count over the block.
  const __m256i isCont =
      _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xC0))),
                        _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i index =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  // Bytes at or past `length` are not starts and add nothing to count or sum, so the full vector
  // can be passed even when a stop cuts the run short.
  const __m256i starts = _mm256_andnot_si256(
      isCont, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(length)), index));
  // For 'a' 0xD0 0x96 'b' and length 4, the starts are bytes 0, 1 and 3, count runs 1, 2, 2, 3,
  // total is 3 and `after` is 2, 1, 1, 0. The result is h * 31^3 + 'a' * 31^2 + 0x416 * 31 + 'b'.
  __m256i count = _mm256_and_si256(starts, _mm256_set1_epi8(1));
  // Each addition doubles how many neighbours a byte has summed: 2, 4, 8, then 16. The shifts do
  // not cross between the 128-bit halves, so each half ends with a count of its own.
  count = _mm256_add_epi8(count, _mm256_slli_si256(count, 1));
  count = _mm256_add_epi8(count, _mm256_slli_si256(count, 2));
  count = _mm256_add_epi8(count, _mm256_slli_si256(count, 4));
  count = _mm256_add_epi8(count, _mm256_slli_si256(count, 8));
  const __m256i lowTotal = _mm256_shuffle_epi8(count, _mm256_set1_epi8(15));
  // Control 0x08 puts zero in the low half and the low half's total in the high half, which makes
  // the count run on over all 32 bytes.
  count = _mm256_add_epi8(count, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
  const unsigned total = static_cast<unsigned>(_mm256_extract_epi8(count, 31));
  // The characters after each byte, and the byte after each byte (the second of a pair).
  const __m256i after = _mm256_sub_epi8(_mm256_set1_epi8(static_cast<char>(total)), count);
  // alignr works within halves too, so the permute supplies what follows each: byte 16 after the
  // low half, zero after the high half. That zero never serves as the second byte of a pair,
  // because pairs lie wholly in the block.
  const __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
  __m256i sum = _mm256_setzero_si256();
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  const __m128i nlo = _mm256_castsi256_si128(next), nhi = _mm256_extracti128_si256(next, 1);
  const __m128i elo = _mm256_castsi256_si128(after), ehi = _mm256_extracti128_si256(after, 1);
  const __m128i slo = _mm256_castsi256_si128(starts), shi = _mm256_extracti128_si256(starts, 1);
  // weighedUnits widens only the low eight bytes of its arguments, so four calls, two of them on
  // halves shifted down by eight, cover the block.
  sum = weighedUnits(sum, lo, nlo, elo, slo, units, eights);
  sum = weighedUnits(sum, _mm_srli_si128(lo, 8), _mm_srli_si128(nlo, 8), _mm_srli_si128(elo, 8),
                     _mm_srli_si128(slo, 8), units, eights);
  sum = weighedUnits(sum, hi, nhi, ehi, shi, units, eights);
  sum = weighedUnits(sum, _mm_srli_si128(hi, 8), _mm_srli_si128(nhi, 8), _mm_srli_si128(ehi, 8),
                     _mm_srli_si128(shi, 8), units, eights);
  // Folds eight lanes into four, two and one; with wrapping addition the order does not matter.
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  // Moves the old hash up by one power of 31 per character, as single steps would.
  return h * kBlock[total] + static_cast<uint32_t>(_mm_cvtsi128_si32(s));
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
        h = hashMixedBlock(h, v);
      i += 32;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
    const unsigned before = (1u << k) - 1;  // k < 32
    if ((conts & before) == 0)
      h = agent::server::hashAscii(h, p + i, k);
    else
      h = k >= 8 ? hashMixedBlock(h, v, k) : hashStarts(h, p + i, ~conts & before);
    hash = h;
    return i + k;
  }
  // plainText16 takes its starting hash from the parameter, so the local value must be written
  // back first.
  hash = h;
  return plainText16(out, p, n, hash, i);
}

bool detectWide() {
  // Needed because this runs during static initialization, when the compiler's processor data may
  // not be filled in yet.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
// Reads as false until its initializer has run, so an earlier call takes the narrow path.
const bool kWide = detectWide();
#else
const bool kWide = false;
#endif

}  // namespace

// Where the AVX2 code is built in, valueStopWide and plainTextWide do not check the processor
// themselves; call them directly only if this returns true.
bool wide() { return kWide; }

// Each round moves p over blocks, then valueStopTail judges the byte reached. The block result can
// be ignored: a real stop is returned by the tail at once, and otherwise the tail has passed one
// character and the blocks resume. With nothing to stop at, the result is lim. `lines` is added
// to, not reset.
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
    // After a stop, p is already on a byte that valueStopTail must judge, so the sixteen-byte
    // steps run only when the wide loop ran short of bytes.
    if (!valueStopBlocks32(p, lim, stop1, stop2, countLines, lines))
      valueStopBlocks16(p, lim, stop1, stop2, countLines, lines);
    if (const uint8_t* stop = valueStopTail(p, lim, stop1, stop2, countLines, lines)) return stop;
  }
#else
  return valueStopNarrow(p, lim, stop1, stop2, countLines, lines);
#endif
}

// Both versions give the same stop and line count; block size only decides how often the tail
// steps in.
const uint8_t* valueStopAfterFirstBlock(const uint8_t* p, const uint8_t* lim, uint8_t stop1,
                                        uint8_t stop2, bool countLines, int64_t& lines) {
  return kWide ? valueStopWide(p, lim, stop1, stop2, countLines, lines)
               : valueStopNarrow(p, lim, stop1, stop2, countLines, lines);
}

namespace {

// The run goes on over the last bytes, fewer than a block, from a copy padded with zero bytes
// (which end any run).
size_t withTail(char* out, const uint8_t* p, size_t n, uint32_t& hash, size_t run) {
#if defined(__SSE2__)
  const size_t left = n - run;
  // Sixteen or more bytes left means that the run met a stop. With fewer left it may have met one
  // too: the second scan then adds 0, or goes on over a pair that a block edge had split.
  if (left == 0 || left >= 16) return run;
  // The copy keeps the load from reading past p + n. With 20 plain ASCII bytes, the first scan
  // gives 16, the padded copy stops at byte 4, and the run is 20.
  uint8_t padded[16] = {};
  std::memcpy(padded, p + run, left);
  // Stores a full block at out + run, which can reach 15 bytes past out + n.
  return run + plainText16(out + run, padded, 16, hash, 0);
#else
  (void)out, (void)p, (void)n, (void)hash;
  return run;
#endif
}

}  // namespace

size_t plainTextNarrow(char* out, const uint8_t* p, size_t n, uint32_t& hash) {
#if defined(__SSE2__)
  // The inner call finishes before withTail's body starts, so `hash` already covers the first part
  // of the run when the tail continues it.
  return withTail(out, p, n, hash, plainText16(out, p, n, hash, 0));
#else
  // Without SSE2 the run is empty and the hash unchanged, which leaves each character to the
  // caller.
  return withTail(out, p, n, hash, 0);
#endif
}

size_t plainTextWide(char* out, const uint8_t* p, size_t n, uint32_t& hash) {
#if defined(ZARVENT_WIDE_SCAN)
  return withTail(out, p, n, hash, plainText32(out, p, n, hash));
#else
  return plainTextNarrow(out, p, n, hash);
#endif
}

// The two versions may end a run at different places, since a pair split by a sixteen-byte edge
// can lie whole in a 32-byte block. A run's end therefore means only that the next character needs
// a look; the caller handles it and calls again.
size_t plainText(char* out, const uint8_t* p, size_t n, uint32_t& hash) {
  return kWide ? plainTextWide(out, p, n, hash) : plainTextNarrow(out, p, n, hash);
}

}  // namespace zarvent::parser::onecf::vector_scan
