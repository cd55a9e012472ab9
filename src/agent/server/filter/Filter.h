// Record filter expressions: a tree of and/or/not over leaf tests, built from JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace zarvent::agent::server::filter {

class Filter;
using FilterPtr = std::shared_ptr<const Filter>;

class Filter {
 public:
  virtual ~Filter() = default;

  // Builds a tree from a JSON object; nullptr for nullptr or JSON null.
  static FilterPtr fromMap(const json::Value* map);
  // Reads the text in the relaxed filter mode, then fromMap.
  static FilterPtr fromJson(std::string_view text);
  // `a` when `b` is absent, `b` when `a` is absent, else a new and-node asking `a` first.
  static FilterPtr and_(FilterPtr a, FilterPtr b);

  // A new tree rebuilt from this filter's JSON form; it equals and hashes like this one.
  virtual FilterPtr copy() const = 0;
  // True when the record passes; throws on an evaluation failure.
  virtual bool accept(const json::Object& record) const = 0;
  virtual bool equals(const Filter* other) const = 0;
  virtual int32_t hashCode() const = 0;
  virtual std::string toString() const = 0;
  // The JSON form that the configuration writer writes back.
  virtual json::Value toJson() const = 0;
};

}  // namespace zarvent::agent::server::filter
