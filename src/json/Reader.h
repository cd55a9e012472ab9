// The agent's one JSON reader. Three dialects: STRICT (plain JSON: /config bodies, the position
// store), CONFIG (the configuration file: adds comments and single-quoted texts) and FILTER
// (filter texts: adds single-quoted texts and ignores whatever follows the first value).
// Integers that fit in 64 bits stay exact; larger ones and numbers with a fraction or an
// exponent become doubles. A member name given twice keeps its first place and its last value.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace zarvent::json {

enum class ReadMode { STRICT, CONFIG, FILTER };

// A malformed document. what() names the problem and where it is ("... at line 3, column 7").
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& message, size_t offset, size_t line, size_t column);
  size_t offset() const { return offset_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }

 private:
  size_t offset_;
  size_t line_;
  size_t column_;
};

// Parses UTF-8 text (a leading byte-order mark is skipped). Throws ParseError.
Value parse(std::string_view text, ReadMode mode = ReadMode::STRICT);

// Parses the bytes of a document whose encoding is recognised from its first bytes: UTF-32 or
// UTF-16 (with or without a byte-order mark), else UTF-8. Throws ParseError.
Value parseDocument(std::string_view bytes, ReadMode mode = ReadMode::STRICT);

// The document's bytes as UTF-8, by the same recognition as parseDocument. Throws ParseError on
// malformed UTF-16 or UTF-32.
std::string decodeToUtf8(std::string_view bytes);

}  // namespace zarvent::json
