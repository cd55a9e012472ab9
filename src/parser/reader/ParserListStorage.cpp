#include "parser/reader/ParserListStorage.h"

#include "json/Writer.h"

namespace zarvent::parser::reader {

void ParserListStorage::put(const Record& record) {
  std::string json;
  json::appendCompact(json, record);
  records_.push_back(std::move(json));
}

void ParserListStorage::putJson(std::string& buffer, size_t at, size_t end) {
  records_.emplace_back(buffer, at, end - at);
}

}  // namespace zarvent::parser::reader
