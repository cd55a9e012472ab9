// Where parsers put the records that passed the filter: the JSON stream of a /logrecords reply,
// a list, or a counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

  // Whether the storage also takes records as their compact JSON text, through putJson.
  virtual bool takesJson() const { return false; }
  // Takes a record as the compact JSON text that put() would write for its map: buffer[at, end).
  // The bytes before `at` (at least two) are room the storage may write over. Only called when
  // takesJson() says so.
  virtual void putJson(std::string& buffer, size_t at, size_t end);
  // Whether the storage only counts records: the parser then need not build their texts.
  virtual bool countsOnly() const { return false; }
};

}  // namespace zarvent::parser::reader
