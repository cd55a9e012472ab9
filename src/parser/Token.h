// A token of the PDH grammar, as a grammar error message describes it. The grammar links each
// token to the one it read after it; the links are shared so that an exception can keep the
// tokens it names after the grammar is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarvent::parser {

struct Token {
  std::string image;
  std::shared_ptr<Token> next;
  int32_t kind = 0;
  int64_t bytePosition = 0;
  int32_t beginLine = 0;
  int32_t beginColumn = 0;

  const std::string& toString() const { return image; }
};

}  // namespace zarvent::parser
