// A storage that keeps the compact JSON of every record it is given, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::reader {

class ParserListStorage : public ParserRecordsStorage {
 public:
  void put(const Record& record) override;
  bool takesJson() const override { return true; }
  void putJson(std::string& buffer, size_t at, size_t end) override;
  // The number of records kept.
  int32_t storedCount() const override { return static_cast<int32_t>(records_.size()); }
  const std::vector<std::string>& records() const { return records_; }

 private:
  std::vector<std::string> records_;
};

}  // namespace zarvent::parser::reader
