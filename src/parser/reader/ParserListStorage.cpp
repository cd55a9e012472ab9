#include "parser/reader/ParserListStorage.h"

#include "json/Writer.h"

namespace zarvent::parser::reader {

void ParserListStorage::put(const Record& record) {
  std::string json;
  json::appendCompact(json, record);
  records_.push_back(std::move(json));
}

}  // namespace zarvent::parser::reader
