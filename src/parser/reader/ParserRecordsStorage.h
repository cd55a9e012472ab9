// Where parsers put the records that passed the filter: the JSON stream of a /logrecords reply,
// a list, or a counter.
#pragma once

#include <cstdint>

#include "json/Value.h"

namespace zarvent::parser::reader {

// A record is a map from field name to value, in the order the parser built it.
using Record = json::Object;

class ParserRecordsStorage {
 public:
  virtual ~ParserRecordsStorage() = default;
  // Takes the record for good; a failure (such as "Pipe closed") is thrown to the parser.
  virtual void put(const Record& record) = 0;
  virtual int32_t storedCount() const = 0;
};

}  // namespace zarvent::parser::reader
