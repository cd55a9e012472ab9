// The leaf test of a filter: takes one value out of a record by a property path, turns it into
// text and tests it against a pattern by one of 29 operations. Everything the test needs (path
// steps, typed operation, numbers, compiled like expression) is prepared when the leaf is built;
// accept() only walks the record and compares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/filter/Filter.h"
#include "agent/server/filter/JavaPattern.h"

namespace zarvent::agent::server::filter {

class FilterValue : public Filter {
 public:
  enum class Operation {
    EQUALS,
    LESSER,
    LESSER_EQUALS,
    GREATER,
    GREATER_EQUALS,
    S_LIKE,
    S_CONTAINS,
    S_EMPTY,
    S_FILLED,
    S_EQUALS,
    S_GREATER,
    S_GREATER_EQUALS,
    S_LESSER,
    S_LESSER_EQUALS,
    N_EQUALS,
    N_GREATER,
    N_GREATER_EQUALS,
    N_LESSER,
    N_LESSER_EQUALS,
    D_EQUALS,
    D_GREATER,
    D_GREATER_EQUALS,
    D_LESSER,
    D_LESSER_EQUALS,
    L_EQUALS,
    L_GREATER,
    L_GREATER_EQUALS,
    L_LESSER,
    L_LESSER_EQUALS,
  };
  // Exact text match ("=", "s=", "like", ...); any other text is S_LIKE.
  static Operation operationFromString(std::string_view text);
  static const char* operationToString(Operation op);

  // One step of a property path: a field name, or the text between brackets (an index step).
  struct PropertyPart {
    std::string name;
    int32_t asInt = 0;  // name as a 32-bit decimal integer, 0 when it is none
    bool forArray = false;
    bool isAll = false;  // "*"
    bool isAny = false;  // "?"
    bool operator==(const PropertyPart&) const = default;
  };
  // The steps of a path: "a.b[0]" gives a, b, [0]; characters outside any step are skipped.
  static std::vector<PropertyPart> splitProperty(std::string_view path);

  // Builds the leaf from its JSON object. Throws UnsupportedMemberException, NumberFormatException
  // (a numeric test on a non-numeric pattern) or PatternSyntaxException.
  explicit FilterValue(const json::Object& map);

  bool accept(const json::Object& record) const override;
  // Through lookups when the path is one plain step; any other path leaves `record` undecided.
  bool accept(const RecordLookup& record) const override;
  // Structural: same property, operation, pattern text, negate and if-not-exists (or related by
  // copying). The hash follows the same members, so equal leaves hash alike.
  bool equals(const Filter* other) const override;
  int32_t hashCode() const override;
  std::string toString() const override;
  json::Value toJson() const override;

  // Text form of the typed operation.
  std::string getOperation() const { return operationToString(operation_); }
  Operation operation() const { return operation_; }
  const std::string& getPattern() const { return strValue_; }
  const std::optional<std::string>& getProperty() const { return property_; }
  bool isNegate() const { return negate_; }
  bool isIfPropertyNotExists() const { return ifPropertyNotExists_; }
  double getDoubleValue() const { return doubleValue_; }
  int64_t getLongValue() const { return longValue_; }

 protected:
  const char* typeName() const override { return "com.zarvent.agent.server.filter.FilterValue"; }

 private:
  bool acceptMap(const json::Object& map, size_t step) const;
  bool acceptFound(const json::Value* v, size_t step) const;  // the member a plain step found
  bool acceptList(const json::Array& list, size_t step) const;
  bool acceptOne(const json::Value& value, size_t step) const;
  bool acceptAll(const json::Value& collection, size_t step) const;
  bool acceptAny(const json::Value& collection, size_t step) const;
  bool acceptText(std::string_view text) const;  // the test at the last step, before negate
  bool acceptLast(const json::Value& value) const;

  std::optional<std::string> property_;
  std::optional<std::vector<PropertyPart>> properties_;
  std::string strValue_;
  std::shared_ptr<const JavaPattern> pattern_;
  double doubleValue_ = 0.0;
  int64_t longValue_ = 0;
  bool negate_ = false;
  Operation operation_ = Operation::S_LIKE;
  bool ifPropertyNotExists_ = false;
};

// Number readings shared by the leaf and its tests. Both throw NumberFormatException with the
// messages users see ("For input string: \"x\"", "empty String").
int64_t parseLongText(std::string_view text);
double parseDoubleText(std::string_view text);

}  // namespace zarvent::agent::server::filter
