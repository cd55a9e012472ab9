#include "parser/reader/ParserStreamStorage.h"

#include "json/Writer.h"

namespace zarvent::parser::reader {

ParserStreamStorage::ParserStreamStorage(
    std::shared_ptr<agent::server::piped::ParserPipedOutputStream> out)
    : out_(std::move(out)) {
  buffer_.reserve(4096);
}

void ParserStreamStorage::put(const Record& record) {
  buffer_.clear();
  if (first_)
    first_ = false;
  else
    buffer_ += ",\n";
  json::appendCompact(buffer_, record);
  // Separator and record go in one write, so a record is never left half-announced.
  out_->write(buffer_);
  ++storedCount_;
}

}  // namespace zarvent::parser::reader
