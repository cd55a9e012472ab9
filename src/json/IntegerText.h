// Decimal text of integers written into a caller's room, two digits per table look-up: the
// numbers of the agent's JSON texts (timestamps, durations, hashes) are written this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarvent::json {

namespace integer_text {

// "00" .. "99".
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kPairs;

inline void twoDigits(char* p, uint32_t d) { std::memcpy(p, kPairs.text + 2 * d, 2); }

inline void fourDigits(char* p, uint32_t d) {
  twoDigits(p, d / 100);
  twoDigits(p + 2, d % 100);
}

// d < 10000 without leading zeros.
inline size_t upToFourDigits(char* p, uint32_t d) {
  if (d < 100) {
    if (d < 10) {
      *p = static_cast<char>('0' + d);
      return 1;
    }
    twoDigits(p, d);
    return 2;
  }
  if (d < 1000) {
    *p = static_cast<char>('0' + d / 100);
    twoDigits(p + 1, d % 100);
    return 3;
  }
  fourDigits(p, d);
  return 4;
}

// d < 10^8 without leading zeros; the halves are independent, so their digits are made side by
// side rather than one division after another.
inline size_t upToEightDigits(char* p, uint32_t d) {
  if (d < 10000) return upToFourDigits(p, d);
  size_t n = upToFourDigits(p, d / 10000);
  fourDigits(p + n, d % 10000);
  return n + 4;
}

}  // namespace integer_text

// Room writeIntText needs at most.
constexpr size_t kIntegerTextRoom = 20;

// Writes `v` in decimal at `buf` and returns the length.
inline size_t writeIntText(int64_t v, char* buf) {
  using namespace integer_text;
  char* p = buf;
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    u = 0 - u;
  }
  if (u < 100000000)
    return static_cast<size_t>(p - buf) + upToEightDigits(p, static_cast<uint32_t>(u));
  size_t n;
  if (u < 10000000000000000ULL) {
    n = upToEightDigits(p, static_cast<uint32_t>(u / 100000000));
  } else {
    // Journal timestamps have 17 digits; at most 20 for the whole range.
    n = upToFourDigits(p, static_cast<uint32_t>(u / 10000000000000000ULL));
    u %= 10000000000000000ULL;
    auto high = static_cast<uint32_t>(u / 100000000);
    fourDigits(p + n, high / 10000);
    fourDigits(p + n + 4, high % 10000);
    n += 8;
  }
  auto low = static_cast<uint32_t>(u % 100000000);
  fourDigits(p + n, low / 10000);
  fourDigits(p + n + 4, low % 10000);
  return static_cast<size_t>(p - buf) + n + 8;
}

// The same for a 32-bit value (the hash fields): at most ten digits and a sign.
inline size_t writeInt32Text(int32_t v, char* buf) {
  using namespace integer_text;
  char* p = buf;
  uint32_t u = static_cast<uint32_t>(v);
  if (v < 0) {
    *p++ = '-';
    u = 0 - u;
  }
  if (u < 100000000) return static_cast<size_t>(p - buf) + upToEightDigits(p, u);
  const uint32_t high = u / 100000000, low = u % 100000000;
  size_t n = high < 10 ? (*p = static_cast<char>('0' + high), 1) : (twoDigits(p, high), 2);
  fourDigits(p + n, low / 10000);
  fourDigits(p + n + 4, low % 10000);
  return static_cast<size_t>(p - buf) + n + 8;
}

}  // namespace zarvent::json
