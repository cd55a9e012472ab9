// The wire type codes; each code is the constant's position plus one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvent::v8::swp::codec {

enum class ServiceWireType : uint8_t {
  BOOLEAN = 1,
  BYTE = 2,
  SHORT = 3,
  INT = 4,
  LONG = 5,
  FLOAT = 6,
  DOUBLE = 7,
  SIZE = 8,
  NULLABLE_SIZE = 9,
  STRING = 10,
  UUID = 11,
  TYPE = 12,
  ENDPOINT_ID = 13,
};

constexpr uint8_t code(ServiceWireType t) { return static_cast<uint8_t>(t); }
// The constant of a code 1..13, absent for any other.
std::optional<ServiceWireType> serviceWireTypeOf(int code);
std::string_view name(ServiceWireType t);

}  // namespace zarvent::v8::swp::codec
