/*
 * Turns typed values into text and keeps parameter maps in insertion order. A ParameterMap holds
 * its pairs in a vector, with a hash index from key to vector position; put keeps the two in step
 * and get goes through the index. The map's text form joins the pairs and leaves their values to
 * the free toString, which asks name for wire type constants.
 */
#include "v8/swp/codec/TypedValue.h"

#include <cstdio>

#include "base/Overloaded.h"

namespace zarvent::v8::swp::codec {

std::optional<ServiceWireType> serviceWireTypeOf(int c) {
  // The range check comes before the cast, so a code such as 0 or 14 gives no value instead of an
  // enum value without a name.
  if (c < 1 || c > 13) return std::nullopt;
  return static_cast<ServiceWireType>(c);
}

std::string_view name(ServiceWireType t) {
  static constexpr std::string_view kNames[] = {
      "BOOLEAN", "BYTE",          "SHORT",  "INT",  "LONG", "FLOAT",      "DOUBLE",
      "SIZE",    "NULLABLE_SIZE", "STRING", "UUID", "TYPE", "ENDPOINT_ID"};
  // Codes start at 1 and the table at 0: code 1 reads kNames[0], code 13 reads kNames[12].
  int c = code(t);
  return c >= 1 && c <= 13 ? kNames[c - 1] : std::string_view("?");
}

std::string toString(const TypedValue& value) {
  return std::visit(base::Overloaded{[](std::monostate) { return std::string("null"); },
                                     [](bool b) { return std::string(b ? "true" : "false"); },
                                     [](int8_t v) { return std::to_string(v); },
                                     [](int16_t v) { return std::to_string(v); },
                                     [](int32_t v) { return std::to_string(v); },
                                     [](int64_t v) { return std::to_string(v); },
                                     [](double v) {
                                       char buf[32];
                                       // %g keeps six significant digits, so 0.1234567 gives
                                       // "0.123457" and 1000000 gives "1e+06"; the text may not
                                       // read back as the same double.
                                       std::snprintf(buf, sizeof buf, "%g", v);
                                       return std::string(buf);
                                     },
                                     [](const std::string& s) { return s; },
                                     [](ServiceWireType t) { return std::string(name(t)); },
                                     [](const EndpointId& e) { return e.toString(); }},
                    value);
}

ParameterMap::ParameterMap(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) put(e.first, e.second);
}

void ParameterMap::put(std::string key, TypedValue value) {
  // The size before the append is the new entry's position. Putting a, b, a leaves two entries:
  // the third call finds a at position 0 and replaces only its value.
  auto [it, inserted] = index_.try_emplace(key, entries_.size());
  if (!inserted) {
    entries_[it->second].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const TypedValue* ParameterMap::get(std::string_view key) const {
  // The pointer returned leads into the vector, so a later put that appends may invalidate it. A
  // key holding an absent value still gives a non-null pointer.
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::string ParameterMap::toString() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : entries_) {
    if (!first) out += ", ";
    first = false;
    out += k;
    out += '=';
    // The qualifier is needed: the member toString hides the free one here.
    out += codec::toString(v);
  }
  out += '}';
  return out;
}

}  // namespace zarvent::v8::swp::codec
