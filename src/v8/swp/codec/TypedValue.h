// A value that may travel typed (a type byte, then the value), or that may sit in the
// connection settings: absent, or one of the kinds below. Only boolean, byte, short, int, long,
// text, wire type and endpoint id have a wire type; a double can be held (settings may hold
// one) but not written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "v8/swp/EndpointId.h"
#include "v8/swp/codec/ServiceWireType.h"

namespace zarvent::v8::swp::codec {

using TypedValue = std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, double,
                                std::string, ServiceWireType, EndpointId>;

// The value's own text form ("true", "5", the text, the constant name, the hexadecimal id,
// "null" for absent).
std::string toString(const TypedValue& value);

// A parameter map: text keys to typed values, in insertion order; putting a key again replaces
// its value in place.
class ParameterMap {
 public:
  using Entry = std::pair<std::string, TypedValue>;

  ParameterMap() = default;
  ParameterMap(std::initializer_list<Entry> entries);

  void put(std::string key, TypedValue value);
  const TypedValue* get(std::string_view key) const;
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const ParameterMap& other) const { return entries_ == other.entries_; }

  // "{name=value, name=value}".
  std::string toString() const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t>
      index_;  // key to position, so a peer's map reads in linear time
};

}  // namespace zarvent::v8::swp::codec
