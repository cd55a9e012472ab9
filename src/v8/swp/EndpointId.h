// The number of an endpoint on one connection: a 32-bit signed integer fixed when made. Its text
// is the number in lower-case hexadecimal, a negative one as its 32-bit two's complement.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zarvent::v8::swp {

class EndpointId {
 public:
  constexpr explicit EndpointId(int32_t id) : id_(id) {}

  constexpr int32_t getId() const { return id_; }
  // -1, 0 or 1 by signed comparison of the numbers.
  constexpr int compareTo(const EndpointId& other) const {
    return id_ < other.id_ ? -1 : (id_ == other.id_ ? 0 : 1);
  }
  constexpr int32_t hashCode() const { return id_; }
  std::string toString() const;

  constexpr bool operator==(const EndpointId&) const = default;
  constexpr auto operator<=>(const EndpointId&) const = default;

 private:
  int32_t id_;
};

}  // namespace zarvent::v8::swp

template <>
struct std::hash<zarvent::v8::swp::EndpointId> {
  size_t operator()(const zarvent::v8::swp::EndpointId& e) const noexcept {
    return std::hash<int32_t>{}(e.getId());
  }
};
