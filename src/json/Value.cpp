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

uint64_t Object::hashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

void Object::index(size_t at) {
  std::vector<uint64_t>& slots = index_->slots;
  const size_t mask = slots.size() - 1;
  const uint64_t hash = hashKey(members_[at].first);
  const uint64_t tag = hash & 0xFFFF'FFFF'0000'0000ULL;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const uint64_t slot = slots[s];
    if (slot == 0) {
      slots[s] = tag | (at + 1);
      return;
    }
    // A name held twice (through members()) keeps the first in the index, as a scan would.
    if ((slot & 0xFFFF'FFFF'0000'0000ULL) == tag &&
        members_[static_cast<uint32_t>(slot) - size_t{1}].first == members_[at].first)
      return;
  }
}

void Object::reindex() {
  if (!index_) index_ = std::make_unique<Index>();
  index_->unindexed = 0;
  size_t n = 2 * kIndexFrom;
  while (n < 2 * members_.size()) n *= 2;
  index_->slots.assign(n, 0);
  for (size_t i = 0; i < members_.size(); ++i) index(i);
}

void Object::indexLast() {
  if (index_ && !index_->slots.empty()) {
    if (2 * members_.size() > index_->slots.size())
      reindex();
    else
      index(members_.size() - 1);
    return;
  }
  if (members_.size() == kIndexFrom) {
    reindex();
    return;
  }
  // Grown through members() first: the index waits for enough appends to pay for it. The
  // counter stays with the object when members() drops it again, as a map reused record after
  // record does.
  if (!index_) index_ = std::make_unique<Index>();
  if (++index_->unindexed >= kIndexFrom) reindex();
}

}  // namespace zarvent::json
