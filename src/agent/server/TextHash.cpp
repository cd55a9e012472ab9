#include "agent/server/TextHash.h"

#include <cstring>

namespace zarvent::agent::server {

namespace {

using text_hash::power31;
constexpr uint32_t P1 = power31(1), P2 = power31(2), P3 = power31(3), P4 = power31(4),
                   P5 = power31(5), P6 = power31(6), P7 = power31(7), P8 = power31(8);

}  // namespace

int32_t textHash(std::string_view s) { return static_cast<int32_t>(continueTextHash(0, s)); }

uint32_t continueTextHash(uint32_t h, std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* end = p + s.size();
  while (p < end) {
    uint32_t c = *p;
    if (c < 0x80) {
#if defined(__SSE2__)
      if (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) == 0) {
          h = hashAsciiBlock(h, v);
          p += 16;
          continue;
        }
      }
#endif
      // Eight or four ASCII characters at a time: one multiply on the dependency chain instead
      // of one per character.
      if (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w & 0x8080808080808080ULL) == 0) {
          h = h * P8 + p[0] * P7 + p[1] * P6 + p[2] * P5 + p[3] * P4 + p[4] * P3 + p[5] * P2 +
              p[6] * P1 + p[7];
          p += 8;
          continue;
        }
      }
      if (end - p >= 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        if ((w & 0x80808080u) == 0) {
          h = h * P4 + p[0] * P3 + p[1] * P2 + p[2] * P1 + p[3];
          p += 4;
          continue;
        }
      }
      h = h * 31 + c;
      ++p;
      continue;
    }
    // Two-byte characters (Cyrillic text) first, two at a time where they follow each other.
    if (end - p >= 4) {
      uint32_t w;
      std::memcpy(&w, p, 4);
      if ((w & 0xC0E0C0E0u) == 0x80C080C0u) {
        const uint32_t u0 = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        const uint32_t u1 = ((p[2] & 0x1Fu) << 6) | (p[3] & 0x3Fu);
        h = h * P2 + u0 * P1 + u1;
        p += 4;
        continue;
      }
    }
    if ((c & 0xE0) == 0xC0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      h = h * 31 + (((c & 0x1F) << 6) | (p[1] & 0x3Fu));
      p += 2;
      continue;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len != 0 && static_cast<size_t>(end - p) >= len;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if (!ok) {
      h = h * 31 + 0xFFFD;
      ++p;
      continue;
    }
    p += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      h = h * 31 + (0xD800 + (cp >> 10));
      h = h * 31 + (0xDC00 + (cp & 0x3FF));
    } else {
      h = h * 31 + cp;
    }
  }
  return h;
}

}  // namespace zarvent::agent::server
