// Any-of: passes at the first child that passes; refuses when none does (also when there is none).
#pragma once

#include <vector>

#include "agent/server/filter/Filter.h"

namespace zarvent::agent::server::filter {

class FilterOr : public Filter {
 public:
  FilterOr() = default;
  // Appends a child (nullptr for an absent operand); only while the tree is being built.
  void add(FilterPtr filter);
  const std::vector<FilterPtr>& getFilters() const { return filters_; }

  bool accept(const json::Object& record) const override;
  bool accept(const RecordLookup& record) const override;
  bool equals(const Filter* other) const override;
  json::Value toJson() const override;

 protected:
  const char* typeName() const override { return "com.zarvent.agent.server.filter.FilterOr"; }

 private:
  std::vector<FilterPtr> filters_;
};

}  // namespace zarvent::agent::server::filter
