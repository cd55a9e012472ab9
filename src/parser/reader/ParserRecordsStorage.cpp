#include "parser/reader/ParserRecordsStorage.h"

#include <stdexcept>

namespace zarvent::parser::reader {

void ParserRecordsStorage::putJson(std::string&, size_t, size_t) {
  throw std::logic_error("this storage takes records as maps only");
}

}  // namespace zarvent::parser::reader
