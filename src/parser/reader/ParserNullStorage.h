// A storage that only counts the records it is given.
#pragma once

#include <cstdint>

#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::reader {

class ParserNullStorage : public ParserRecordsStorage {
 public:
  void put(const Record&) override { ++storedCount_; }
  int32_t storedCount() const override { return storedCount_; }
  bool takesJson() const override { return true; }
  void putJson(std::string&, size_t, size_t) override { ++storedCount_; }
  bool countsOnly() const override { return true; }

 private:
  int32_t storedCount_ = 0;
};

}  // namespace zarvent::parser::reader
