#include "json/Value.h"

#include <functional>

namespace zarvent::json {

const char* typeName(const Value& value, TypeWording wording) {
  const bool bare = wording == TypeWording::Bare;
  switch (value.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return bare ? "boolean" : "a boolean";
    case Value::Type::Int:
    case Value::Type::Double:
      return bare ? "number" : "a number";
    case Value::Type::String:
      return bare ? "string" : "a text";
    case Value::Type::Array:
      return bare ? "array" : "an array";
    case Value::Type::Object:
      return bare ? "object" : "an object";
  }
  return bare ? "value" : "a value";
}

size_t Object::hashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

void Object::index(size_t at) {
  const size_t mask = slots_.size() - 1;
  size_t s = hashKey(members_[at].first) & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = static_cast<uint32_t>(at + 1);
}

void Object::reindex() {
  size_t n = 2 * kIndexFrom;
  while (n < 2 * members_.size()) n *= 2;
  slots_.assign(n, 0);
  // A name held twice (through members()) keeps the first in the index, as a scan would find.
  for (size_t i = 0; i < members_.size(); ++i)
    if (position(members_[i].first) == members_.size()) index(i);
}

void Object::indexLast() {
  if (slots_.empty() || 2 * members_.size() > slots_.size()) {
    reindex();
    return;
  }
  index(members_.size() - 1);
}

}  // namespace zarvent::json
