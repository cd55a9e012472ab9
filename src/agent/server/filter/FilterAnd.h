// All-of: passes when every child passes (also when there is none); stops at the first refusal.
#pragma once

#include <vector>

#include "agent/server/filter/Filter.h"

namespace zarvent::agent::server::filter {

class FilterAnd : public Filter {
 public:
  FilterAnd() = default;
  // Appends a child (nullptr for an absent operand); only while the tree is being built.
  FilterAnd& add(FilterPtr filter);
  const std::vector<FilterPtr>& getFilters() const { return filters_; }

  bool accept(const json::Object& record) const override;
  bool accept(const RecordLookup& record) const override;
  bool equals(const Filter* other) const override;
  json::Value toJson() const override;

 protected:
  const char* typeName() const override { return "com.zarvent.agent.server.filter.FilterAnd"; }

 private:
  std::vector<FilterPtr> filters_;
};

}  // namespace zarvent::agent::server::filter
