// Helpers of the technological-journal parser tests: a storage that keeps copies of the records
// it is given, an order-insensitive comparison of JSON values, and a runner that parses one file
// through a file state as the reading loop does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/filter/Filter.h"
#include "agent/server/logging/Logger.h"
#include "json/Value.h"
#include "parser/ParserParameters.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::onecf::testing {

class CollectingStorage : public reader::ParserRecordsStorage {
 public:
  void put(const reader::Record& record) override { records.push_back(record); }
  int32_t storedCount() const override { return static_cast<int32_t>(records.size()); }
  std::vector<json::Object> records;
};

// Equal values, with objects compared as maps (their member order carries no meaning).
bool sameJson(const json::Value& a, const json::Value& b);
// The first difference between two records, "" when they are equal.
std::string recordDifference(const json::Object& expected, const json::Object& actual);

struct ParseRun {
  std::vector<json::Object> records;
  int64_t bytesConsumed = 0;
  std::optional<std::string> error;  // what() of a ParseException, or the first ERROR logged
  std::optional<std::string> otherError;
  // What the parser logged, in order.
  std::vector<std::pair<agent::server::logging::Level, std::string>> logged;
};

struct ParseOptions {
  int64_t start = 0;
  int32_t maxRecords = 1000;
  agent::server::filter::FilterPtr filter;
  std::optional<json::Object> fields;
  std::optional<ParserParameters> params = ParserParameters();
};

// Parses `file` with a new parser; the working directory is where dumps go.
ParseRun parseFile(const std::filesystem::path& file, const ParseOptions& options = {});

// Changes the working directory for the lifetime of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir);
  ~WorkingDirectory();

 private:
  std::filesystem::path previous_;
};

}  // namespace zarvent::parser::onecf::testing
