// Negation of one child.
#pragma once

#include "agent/server/filter/Filter.h"

namespace zarvent::agent::server::filter {

class FilterNot : public Filter {
 public:
  // `filter` may be nullptr (JSON "not": null); evaluating such a node fails.
  explicit FilterNot(FilterPtr filter) : filter_(std::move(filter)) {}
  const FilterPtr& getFilter() const { return filter_; }

  bool accept(const json::Object& record) const override;
  bool accept(const RecordLookup& record) const override;
  bool equals(const Filter* other) const override;
  json::Value toJson() const override;

 protected:
  const char* typeName() const override { return "com.zarvent.agent.server.filter.FilterNot"; }

 private:
  FilterPtr filter_;
};

}  // namespace zarvent::agent::server::filter
