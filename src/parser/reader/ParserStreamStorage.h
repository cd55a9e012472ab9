// The storage of a /logrecords reply: writes each record as compact UTF-8 JSON into the reply's
// pipe, records after the first preceded by "," and a line feed. A full pipe blocks put() (the
// reply's back-pressure); a closed one makes it throw "Pipe closed". Used by one task thread; the
// pipe's writing end is shared with the task, which writes the brackets around the records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/server/piped/ParserPipedOutputStream.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::reader {

class ParserStreamStorage : public ParserRecordsStorage {
 public:
  explicit ParserStreamStorage(std::shared_ptr<agent::server::piped::ParserPipedOutputStream> out);

  void put(const Record& record) override;
  bool takesJson() const override { return true; }
  void putJson(std::string& buffer, size_t at, size_t end) override;
  int32_t storedCount() const override { return storedCount_; }

 private:
  std::shared_ptr<agent::server::piped::ParserPipedOutputStream> out_;
  std::string buffer_;  // reused for every record: its size is room, not content
  int32_t storedCount_ = 0;
  bool first_ = true;
};

}  // namespace zarvent::parser::reader
