#include "parser/reader/ParserStreamStorage.h"

#include "json/Writer.h"

namespace zarvent::parser::reader {

ParserStreamStorage::ParserStreamStorage(
    std::shared_ptr<agent::server::piped::ParserPipedOutputStream> out)
    : out_(std::move(out)) {
  buffer_.resize(4096);
}

void ParserStreamStorage::put(const Record& record) {
  size_t start = 2;  // room for the separator before the record
  size_t end = json::writeCompactAt(buffer_, start, record);
  if (first_) {
    first_ = false;
  } else {
    buffer_[0] = ',';
    buffer_[1] = '\n';
    start = 0;
  }
  // Separator and record go in one write, so a record is never left half-announced.
  out_->write(std::string_view(buffer_.data() + start, end - start));
  ++storedCount_;
}

void ParserStreamStorage::putJson(std::string& buffer, size_t at, size_t end) {
  if (first_) {
    first_ = false;
  } else {
    buffer[at - 2] = ',';
    buffer[at - 1] = '\n';
    at -= 2;
  }
  out_->write(std::string_view(buffer.data() + at, end - at));
  ++storedCount_;
}

}  // namespace zarvent::parser::reader
