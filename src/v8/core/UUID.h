// A 128-bit UUID as two 64-bit halves, most significant first (its canonical byte order).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarvent::v8::core {

class UUID {
 public:
  constexpr UUID() = default;
  constexpr UUID(uint64_t mostSignificantBits, uint64_t leastSignificantBits)
      : msb_(mostSignificantBits), lsb_(leastSignificantBits) {}

  constexpr uint64_t getMostSignificantBits() const { return msb_; }
  constexpr uint64_t getLeastSignificantBits() const { return lsb_; }

  // "00112233-4455-6677-8899-aabbccddeeff", lower case.
  std::string toString() const;
  // Reads the 36-character form in either case; absent when malformed.
  static std::optional<UUID> fromString(std::string_view text);

  constexpr bool operator==(const UUID&) const = default;
  constexpr auto operator<=>(const UUID&) const = default;

 private:
  uint64_t msb_ = 0;
  uint64_t lsb_ = 0;
};

}  // namespace zarvent::v8::core

template <>
struct std::hash<zarvent::v8::core::UUID> {
  size_t operator()(const zarvent::v8::core::UUID& u) const noexcept {
    uint64_t h = u.getMostSignificantBits() ^ u.getLeastSignificantBits();
    return std::hash<uint64_t>{}(h);
  }
};
