// Record filter expressions: a tree of and/or/not over leaf tests, built from JSON. A built tree
// is never changed, so one filter may be evaluated by several threads at once. A filter owns its
// children; a copy remembers the filter it came from by an identity token that stays valid after
// that filter is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/server/filter/FilterErrors.h"
#include "json/Value.h"

namespace zarvent::agent::server::filter {

class Filter;
using FilterPtr = std::shared_ptr<const Filter>;

// A record's members looked up by key, for a filter tested on a record before (or instead of)
// its map being made. A lookup only the map can answer gives nullptr and marks the test
// undecided: its outcome, or its failure, then says nothing and the map is tested instead.
class RecordLookup {
 public:
  virtual ~RecordLookup() = default;
  // The member `key`, nullptr when the record has none; valid until the next find.
  virtual const json::Value* find(std::string_view key) const = 0;
  void markUndecided() const { undecided_ = true; }
  bool undecided() const { return undecided_; }

 private:
  mutable bool undecided_ = false;
};

class Filter {
 public:
  virtual ~Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Builds a tree from a JSON object; nullptr for nullptr or JSON null. Throws FilterException
  // (and NumberFormatException from a numeric leaf); any value other than an object or null is
  // a FilterException too.
  static FilterPtr fromMap(const json::Value* map);
  static FilterPtr fromMap(const json::Object& map);
  // Reads the text in the filter dialect of the JSON reader (single quotes allowed, last
  // duplicate wins, trailing text ignored), then fromMap. "null" gives nullptr. Throws
  // json::ParseError for malformed text and FilterException when the value is no object.
  static FilterPtr fromJson(std::string_view text);
  // `a` when `b` is absent, `b` when `a` is absent, else a new and-node asking `a` first.
  static FilterPtr and_(FilterPtr a, FilterPtr b);

  // A new tree rebuilt from this filter's JSON form; it equals and hashes like this one.
  virtual FilterPtr copy() const;
  // True when the record passes; throws on an evaluation failure.
  virtual bool accept(const json::Object& record) const = 0;
  // The same test through lookups; the answer counts only while `record` is not undecided.
  virtual bool accept(const RecordLookup& record) const = 0;
  virtual bool equals(const Filter* other) const = 0;
  virtual int32_t hashCode() const;
  virtual std::string toString() const;
  // The JSON form that copy() and the configuration writer write.
  virtual json::Value toJson() const = 0;

  // The identity hash of this very object (stable for its lifetime).
  int32_t identityHashCode() const;

 protected:
  Filter();
  // Qualified type name shown by toString().
  virtual const char* typeName() const = 0;
  // Same object, or related through copying (one is the other's source, or both share one).
  bool sameOrigin(const Filter& other) const;

 private:
  // A token per object; a copy keeps its source's token, so the source may die first.
  std::shared_ptr<const char> identity_;
  std::shared_ptr<const char> source_;
};

// Equality of two possibly absent operands: none equals only none.
bool operandsEqual(const FilterPtr& a, const FilterPtr& b);

}  // namespace zarvent::agent::server::filter
