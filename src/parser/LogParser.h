// The interface between the reading loop and the log parsers: parse a file from a position into
// the parser's record storage, then report how many bytes the finished records covered.
// The storage given to setStorage must outlive the parser's parses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/server/filter/Filter.h"
#include "parser/ParserParameters.h"

namespace zarvent::agent::server {
class FileState;
}

namespace zarvent::parser::reader {
class ParserRecordsStorage;
}

namespace zarvent::parser {

class LogParser {
 public:
  // A malformed row or record that a parse stepped over (or, for a malformed file head, stopped
  // at): the file offset where it begins and what is wrong with it.
  struct RowError {
    int64_t offset = 0;
    std::string message;
  };

  virtual ~LogParser() = default;

  // Bytes from the last parse's start covered by the records it finished with (stored or
  // refused by the filter), line ends included; valid also after a failed parse.
  virtual int64_t bytesConsumed() const = 0;

  // Reads `state`'s file from `start` and puts at most `maxRecords` records that pass
  // Filter::and_(state's filter, copy of `filter`) into the storage. `params` may be null.
  // Throws ParseException on malformed data and the stream's failures on I/O errors; the
  // state's file is closed when the parse ends either way.
  virtual void parse(agent::server::FileState& state, const std::string& encoding, int64_t start,
                     int32_t maxRecords, const agent::server::filter::FilterPtr& filter,
                     const ParserParameters* params) = 0;

  // The malformed rows met by the last parse, in file order; reporting them is the caller's.
  virtual const std::vector<RowError>& rowErrors() const {
    static const std::vector<RowError> none;
    return none;
  }

  // The storage that parses put records into (the request's, given by the reading loop).
  virtual void setStorage(reader::ParserRecordsStorage* storage) = 0;
};

}  // namespace zarvent::parser
