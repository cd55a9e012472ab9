// A JSON value as the whole agent sees it: configuration, filters, position store, records and
// replies. Objects keep their members in insertion order (the order documents are read in and
// written back in); integers are exact 64-bit values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarvent::json {

class Value;

using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// Members in insertion order. Keys are unique: set() replaces an existing member in place.
// From kIndexFrom members on, an index of member positions keeps look-ups and sets constant
// time, so that building or reading an object costs time linear in its size.
class Object {
 public:
  static constexpr size_t kIndexFrom = 16;

  Object() = default;
  Object(std::initializer_list<Member> members);
  Object(const Object& other);
  Object(Object&&) noexcept = default;
  Object& operator=(const Object& other);
  Object& operator=(Object&&) noexcept = default;
  ~Object() = default;

  // The value of `key`, or nullptr when absent (the first such member, should the members hold
  // a name twice).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Sets `key`, replacing the value of an existing member (which keeps its place).
  Value& set(std::string key, Value value);
  // Appends without looking for an existing member; the caller knows the key is new.
  Value& append(std::string key, Value value);
  bool erase(std::string_view key);
  // Bodies that touch members_ follow Value's definition: the element type must be complete.
  void clear();
  void reserve(size_t n);

  size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }
  // Values may change through these; names must not (members() is for that).
  std::vector<Member>::iterator begin() { return members_.begin(); }
  std::vector<Member>::iterator end() { return members_.end(); }
  const std::vector<Member>& members() const { return members_; }
  // The members to change in any way: the index is dropped and made again once the object has
  // grown by enough appends, so the reference must not be used past a set() or an append().
  std::vector<Member>& members() {
    if (index_) index_->drop();
    return members_;
  }

  bool operator==(const Object& other) const;

 private:
  // Open addressing over a power-of-two table: each slot holds a member's position plus one
  // (0 when free) in its low half and the high half of its name's hash in the other, so that
  // most probes need not reach the member itself. No slots once members() handed out the vector,
  // until `unindexed` appends since then make it worth building again: an object changed in place
  // and then given a member or two pays for no index.
  struct Index {
    std::vector<uint64_t> slots;
    uint32_t unindexed = 0;
    void drop() {
      slots.clear();
      unindexed = 0;
    }
  };

  static uint64_t hashKey(std::string_view key);
  // The position of `key` in members_, or members_.size() when absent.
  size_t position(std::string_view key) const;
  // Records members_[at] unless its name is in the index already.
  void index(size_t at);
  void reindex();
  // After members_ grew by one: keeps the index up to date, making it when it is due.
  void indexLast();

  std::vector<Member> members_;
  // Apart, so that an object (and so every value) stays as small as a vector and a pointer.
  std::unique_ptr<Index> index_;
};

class Value {
 public:
  enum class Type { Null, Bool, Int, Double, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int i) : data_(static_cast<int64_t>(i)) {}
  Value(long i) : data_(static_cast<int64_t>(i)) {}
  Value(long long i) : data_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : data_(static_cast<int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt() const { return type() == Type::Int; }
  bool isDouble() const { return type() == Type::Double; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // Unchecked access: the caller has tested the type.
  bool asBool() const { return std::get<bool>(data_); }
  int64_t asInt() const { return std::get<int64_t>(data_); }
  double asDouble() const { return std::get<double>(data_); }
  const std::string& asString() const { return std::get<std::string>(data_); }
  std::string& asString() { return std::get<std::string>(data_); }
  const Array& asArray() const { return std::get<Array>(data_); }
  Array& asArray() { return std::get<Array>(data_); }
  const Object& asObject() const { return std::get<Object>(data_); }
  Object& asObject() { return std::get<Object>(data_); }

  // Member of an object, or nullptr when this is no object or has no such member.
  const Value* find(std::string_view key) const {
    return isObject() ? asObject().find(key) : nullptr;
  }

  bool operator==(const Value& other) const { return data_ == other.data_; }
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> data_;
};

// How messages name a value's JSON type: bare ("string", "object") or as a noun with its
// article ("a text", "an object"); null is "null" both ways and both numbers are "number".
enum class TypeWording { Bare, WithArticle };
const char* typeName(const Value& value, TypeWording wording = TypeWording::Bare);

inline Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const auto& m : members) set(m.first, m.second);
}

inline Object::Object(const Object& other)
    : members_(other.members_),
      index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

inline Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    index_ = other.index_ ? std::make_unique<Index>(*other.index_) : nullptr;
  }
  return *this;
}

inline void Object::clear() {
  members_.clear();
  index_.reset();
}
inline void Object::reserve(size_t n) { members_.reserve(n); }
inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

inline size_t Object::position(std::string_view key) const {
  if (!index_ || index_->slots.empty()) {
    for (size_t i = 0; i < members_.size(); ++i)
      if (members_[i].first == key) return i;
    return members_.size();
  }
  const std::vector<uint64_t>& slots = index_->slots;
  const size_t mask = slots.size() - 1;
  const uint64_t hash = hashKey(key);
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const uint64_t slot = slots[s];
    if (slot == 0) return members_.size();
    const auto at = static_cast<uint32_t>(slot) - size_t{1};
    if ((slot >> 32) == (hash >> 32) && members_[at].first == key) return at;
  }
}

inline const Value* Object::find(std::string_view key) const {
  const size_t at = position(key);
  return at < members_.size() ? &members_[at].second : nullptr;
}

inline Value* Object::find(std::string_view key) {
  const size_t at = position(key);
  return at < members_.size() ? &members_[at].second : nullptr;
}

inline Value& Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return append(std::move(key), std::move(value));
}

inline Value& Object::append(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
  if (members_.size() >= kIndexFrom) indexLast();
  return members_.back().second;
}

inline bool Object::erase(std::string_view key) {
  const size_t at = position(key);
  if (at == members_.size()) return false;
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(at));
  if (members_.size() >= kIndexFrom)
    reindex();
  else
    index_.reset();
  return true;
}

inline bool Object::operator==(const Object& other) const { return members_ == other.members_; }

}  // namespace zarvent::json
