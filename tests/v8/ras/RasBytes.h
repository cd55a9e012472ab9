// Builds administration message bodies byte by byte for tests, independently of the client's
// encoder: big-endian integers, nullable-size strings (0x80 for absent), LEB128 counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "v8/core/ChannelBuffer.h"

namespace zarvent::testing {

class RasBytes {
 public:
  RasBytes& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  RasBytes& raw(std::initializer_list<uint8_t> v) {
    bytes.insert(bytes.end(), v);
    return *this;
  }
  RasBytes& be(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  RasBytes& i16(int16_t v) { return be(static_cast<uint16_t>(v), 2); }
  RasBytes& i32(int32_t v) { return be(static_cast<uint32_t>(v), 4); }
  RasBytes& i64(int64_t v) { return be(static_cast<uint64_t>(v), 8); }
  RasBytes& boolean(bool v) { return u8(v ? 1 : 0); }
  RasBytes& uuid(uint64_t msb, uint64_t lsb) { return be(msb, 8).be(lsb, 8); }
  RasBytes& size(uint32_t n) {
    do {
      uint8_t b = n & 0x7F;
      n >>= 7;
      bytes.push_back(n ? (b | 0x80) : b);
    } while (n);
    return *this;
  }
  RasBytes& nullableSize(uint32_t n) {
    uint8_t first = n & 0x3F;
    n >>= 6;
    bytes.push_back(n ? (first | 0x40) : first);
    while (n) {
      uint8_t b = n & 0x7F;
      n >>= 7;
      bytes.push_back(n ? (b | 0x80) : b);
    }
    return *this;
  }
  RasBytes& str(std::optional<std::string_view> s) {
    if (!s) return u8(0x80);
    uint32_t n = static_cast<uint32_t>(s->size());
    uint8_t first = n & 0x3F;
    n >>= 6;
    bytes.push_back(n ? (first | 0x40) : first);
    while (n) {
      uint8_t b = n & 0x7F;
      n >>= 7;
      bytes.push_back(n ? (b | 0x80) : b);
    }
    bytes.insert(bytes.end(), s->begin(), s->end());
    return *this;
  }
  RasBytes& append(const RasBytes& other) {
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    return *this;
  }

  v8::core::ChannelBuffer buffer() const {
    return v8::core::ChannelBuffer::copiedBuffer(std::span<const uint8_t>(bytes));
  }

  std::vector<uint8_t> bytes;
};

// "0B 09 2A" style, upper case.
inline std::string hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace zarvent::testing
