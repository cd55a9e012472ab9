// textHash: h = 31 * h + u over the UTF-16 code units of a text, in wrapping 32-bit arithmetic.
// Record fields "<name>.hash()" carry it, so collectors can key on values without the text.
// The hash goes on from where a text's hash ended, so writers that produce a text piece by piece
// hash it as they go (continueTextHash, hashAsciiBlock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvent::agent::server {

// Hash of a UTF-8 text as of its UTF-16 form. A byte that does not belong to a well-formed
// sequence counts as U+FFFD (the texts the parser makes are always well-formed).
int32_t textHash(std::string_view utf8);

// The hash of the text whose first part hashed to `h` and whose rest is `utf8`:
// textHash(a + b) == continueTextHash(textHash(a), b) for every well-formed a.
uint32_t continueTextHash(uint32_t h, std::string_view utf8);

namespace text_hash {

constexpr uint32_t power31(int k) {
  uint32_t x = 1;
  for (int i = 0; i < k; ++i) x *= 31;
  return x;
}

// The 31^(15-i) of sixteen ASCII bytes c0..c15, split into 16-bit halves for the signed 16-bit
// multiply-adds: the high half's sign error is a multiple of 2^32 and vanishes; the low half's is
// corrected by the sum of the bytes whose low half has its top bit set.
struct Powers16 {
  alignas(16) int16_t lo[16];
  alignas(16) int16_t hi[16];
  alignas(16) int16_t fix[16];
  constexpr Powers16() : lo(), hi(), fix() {
    for (int i = 0; i < 16; ++i) {
      const uint32_t v = power31(15 - i);
      lo[i] = static_cast<int16_t>(v & 0xFFFF);
      hi[i] = static_cast<int16_t>(v >> 16);
      fix[i] = (v & 0x8000) ? 1 : 0;
    }
  }
};
inline constexpr Powers16 kPowers16;
inline constexpr uint32_t P16 = power31(16);

}  // namespace text_hash

#if defined(__SSE2__)
// The hash `h` followed by sixteen ASCII bytes `v` (each below 0x80).
inline uint32_t hashAsciiBlock(uint32_t h, __m128i v) {
  using namespace text_hash;
  auto load = [](const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
  auto sum = [](__m128i x) {
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_unpacklo_epi8(v, zero), b = _mm_unpackhi_epi8(v, zero);
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(a, load(kPowers16.lo)),
                                   _mm_madd_epi16(b, load(kPowers16.lo + 8)));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(a, load(kPowers16.hi)),
                                   _mm_madd_epi16(b, load(kPowers16.hi + 8)));
  const __m128i fix = _mm_add_epi32(_mm_madd_epi16(a, load(kPowers16.fix)),
                                    _mm_madd_epi16(b, load(kPowers16.fix + 8)));
  return h * P16 + sum(lo) + (sum(_mm_add_epi32(hi, fix)) << 16);
}
#endif

// The hash `h` followed by the n ASCII bytes at p (each below 0x80).
inline uint32_t hashAscii(uint32_t h, const uint8_t* p, size_t n) {
  using text_hash::power31;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16)
    h = hashAsciiBlock(h, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
#endif
  for (; i + 4 <= n; i += 4)
    h = h * power31(4) + p[i] * power31(3) + p[i + 1] * power31(2) + p[i + 2] * 31u + p[i + 3];
  for (; i < n; ++i) h = h * 31 + p[i];
  return h;
}

}  // namespace zarvent::agent::server
