#include "agent/server/filter/Filter.h"

#include <cstdio>
#include <functional>

#include "agent/server/filter/FilterAnd.h"
#include "agent/server/filter/FilterNot.h"
#include "agent/server/filter/FilterOr.h"
#include "agent/server/filter/FilterValue.h"
#include "json/Reader.h"
#include "json/Writer.h"

namespace zarvent::agent::server::filter {

namespace {

int32_t tokenHash(const void* token) {
  uint64_t h = std::hash<const void*>{}(token);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<int32_t>(static_cast<uint32_t>(h));
}

template <typename Node>
void addChildren(Node& node, const char* key, const json::Value& list) {
  if (!list.isArray())
    throw FilterException(std::string("Filter member \"") + key + "\" must be an array, not " +
                          json::typeName(list, json::TypeWording::WithArticle));
  for (const auto& element : list.asArray()) {
    if (element.isNull()) {
      node.add(nullptr);
    } else if (element.isObject()) {
      node.add(Filter::fromMap(element.asObject()));
    } else {
      throw FilterException(std::string("Elements of filter member \"") + key +
                            "\" must be objects or null, not " +
                            json::typeName(element, json::TypeWording::WithArticle));
    }
  }
}

}  // namespace

Filter::Filter() : identity_(std::make_shared<const char>('\0')) {}

FilterPtr Filter::fromMap(const json::Value* map) {
  if (map == nullptr || map->isNull()) return nullptr;
  if (!map->isObject())
    throw FilterException(std::string("A filter must be an object, not ") +
                          json::typeName(*map, json::TypeWording::WithArticle));
  return fromMap(map->asObject());
}

FilterPtr Filter::fromMap(const json::Object& map) {
  if (map.contains("pattern")) return std::make_shared<FilterValue>(map);
  if (const json::Value* list = map.find("and")) {
    auto node = std::make_shared<FilterAnd>();
    addChildren(*node, "and", *list);
    return node;
  }
  if (const json::Value* list = map.find("or")) {
    auto node = std::make_shared<FilterOr>();
    addChildren(*node, "or", *list);
    return node;
  }
  if (const json::Value* child = map.find("not")) {
    if (child->isNull()) return std::make_shared<FilterNot>(nullptr);
    if (!child->isObject())
      throw FilterException(std::string("Filter member \"not\" must be an object or null, not ") +
                            json::typeName(*child, json::TypeWording::WithArticle));
    return std::make_shared<FilterNot>(fromMap(child->asObject()));
  }
  throw FilterException("");
}

FilterPtr Filter::fromJson(std::string_view text) {
  json::Value v = json::parse(text, json::ReadMode::FILTER);
  return fromMap(&v);
}

FilterPtr Filter::and_(FilterPtr a, FilterPtr b) {
  if (!a) return b;
  if (!b) return a;
  auto node = std::make_shared<FilterAnd>();
  node->add(std::move(a)).add(std::move(b));
  return node;
}

FilterPtr Filter::copy() const {
  json::Value tree;
  try {
    tree = json::parse(json::toCompact(toJson()), json::ReadMode::STRICT);
  } catch (const json::ParseError& e) {
    throw std::runtime_error(e.what());
  }
  FilterPtr built;
  try {
    built = fromMap(&tree);
  } catch (const UnsupportedMemberException& e) {
    throw std::runtime_error(e.what());
  }
  // The new root is ours alone until returned.
  auto root = std::const_pointer_cast<Filter>(built);
  root->source_ = source_ ? source_ : identity_;
  return root;
}

int32_t Filter::identityHashCode() const { return tokenHash(identity_.get()); }

int32_t Filter::hashCode() const { return tokenHash(source_ ? source_.get() : identity_.get()); }

std::string Filter::toString() const {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<uint32_t>(identityHashCode()));
  return std::string(typeName()) + "@" + hex;
}

bool Filter::sameOrigin(const Filter& other) const {
  if (this == &other) return true;
  if (source_ && source_ == other.source_) return true;
  if (source_ == other.identity_) return true;
  return other.source_ == identity_;
}

bool operandsEqual(const FilterPtr& a, const FilterPtr& b) {
  if (!a || !b) return !a && !b;
  return a->equals(b.get());
}

// ---- FilterAnd

namespace {

bool operandListsEqual(const std::vector<FilterPtr>& a, const std::vector<FilterPtr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!operandsEqual(a[i], b[i])) return false;
  return true;
}

json::Value operandListToJson(const char* key, const std::vector<FilterPtr>& operands) {
  json::Array children;
  children.reserve(operands.size());
  for (const auto& f : operands) children.push_back(f ? f->toJson() : json::Value());
  return json::Object{{key, std::move(children)}};
}

}  // namespace

FilterAnd& FilterAnd::add(FilterPtr filter) {
  filters_.push_back(std::move(filter));
  return *this;
}

namespace {

template <typename Record>
bool acceptAll(const std::vector<FilterPtr>& filters, const Record& record) {
  for (const auto& f : filters) {
    if (!f) throw FilterEvaluationException("Absent operand in an \"and\" filter");
    if (!f->accept(record)) return false;
  }
  return true;
}

template <typename Record>
bool acceptAny(const std::vector<FilterPtr>& filters, const Record& record) {
  for (const auto& f : filters) {
    if (!f) throw FilterEvaluationException("Absent operand in an \"or\" filter");
    if (f->accept(record)) return true;
  }
  return false;
}

}  // namespace

bool FilterAnd::accept(const json::Object& record) const { return acceptAll(filters_, record); }

bool FilterAnd::accept(const RecordLookup& record) const { return acceptAll(filters_, record); }

bool FilterAnd::equals(const Filter* other) const {
  auto* o = dynamic_cast<const FilterAnd*>(other);
  return o != nullptr && (sameOrigin(*o) || operandListsEqual(filters_, o->filters_));
}

json::Value FilterAnd::toJson() const { return operandListToJson("and", filters_); }

// ---- FilterOr

void FilterOr::add(FilterPtr filter) { filters_.push_back(std::move(filter)); }

bool FilterOr::accept(const json::Object& record) const { return acceptAny(filters_, record); }

bool FilterOr::accept(const RecordLookup& record) const { return acceptAny(filters_, record); }

bool FilterOr::equals(const Filter* other) const {
  auto* o = dynamic_cast<const FilterOr*>(other);
  return o != nullptr && (sameOrigin(*o) || operandListsEqual(filters_, o->filters_));
}

json::Value FilterOr::toJson() const { return operandListToJson("or", filters_); }

// ---- FilterNot

bool FilterNot::accept(const json::Object& record) const {
  if (!filter_) throw FilterEvaluationException("Absent operand in a \"not\" filter");
  return !filter_->accept(record);
}

bool FilterNot::accept(const RecordLookup& record) const {
  if (!filter_) throw FilterEvaluationException("Absent operand in a \"not\" filter");
  return !filter_->accept(record);
}

bool FilterNot::equals(const Filter* other) const {
  auto* o = dynamic_cast<const FilterNot*>(other);
  if (o == nullptr) return false;
  if (sameOrigin(*o)) return true;
  return operandsEqual(filter_, o->filter_);
}

json::Value FilterNot::toJson() const {
  return json::Object{{"not", filter_ ? filter_->toJson() : json::Value()}};
}

}  // namespace zarvent::agent::server::filter
