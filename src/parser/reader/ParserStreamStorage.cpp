#include "parser/reader/ParserStreamStorage.h"

#include "json/Writer.h"

namespace zarvent::parser::reader {

ParserStreamStorage::ParserStreamStorage(
    std::shared_ptr<agent::server::piped::ParserPipedOutputStream> out)
    : out_(std::move(out)) {
  buffer_.resize(4096);
}

void ParserStreamStorage::put(const Record& record) {
  // Written after two bytes of room for the separator, as putJson() takes it.
  putJson(buffer_, 2, json::writeCompactAt(buffer_, 2, record));
}

void ParserStreamStorage::putJson(std::string& buffer, size_t at, size_t end) {
  if (first_) {
    first_ = false;
  } else {
    buffer[at - 2] = ',';
    buffer[at - 1] = '\n';
    at -= 2;
  }
  // Separator and record go in one write, so a record is never left half-announced.
  out_->write(std::string_view(buffer.data() + at, end - at));
  ++storedCount_;
}

}  // namespace zarvent::parser::reader
