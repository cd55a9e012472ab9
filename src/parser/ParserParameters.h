// The parsing options of one /logrecords request, made once per request and shared, unchanged,
// by every parse of that request.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace zarvent::parser {

struct ParserParameters {
  static constexpr int32_t DEFAULT_MAX_TOKEN_LENGTH = 32768;

  // `excludeData` is the raw "exclude-data" text: spaces are removed and the rest is split at
  // ",". A `maxTokenLength` of -1 means DEFAULT_MAX_TOKEN_LENGTH; any other negative value is
  // rejected with std::invalid_argument.
  ParserParameters(std::string_view excludeData, std::string parserErrorLog, int32_t maxTokenLength,
                   int32_t delay, bool logParseExceptions);
  ParserParameters() : ParserParameters("", "logs/parser-errors", -1, 0, true) {}

  int32_t maxTokenLength;
  int32_t delay;  // milliseconds
  bool logParseExceptions;
  std::set<std::string> excludeData;  // carried; no parser consults it
  std::string parserErrorLog;         // directory of fragment dumps, relative to the working dir
};

}  // namespace zarvent::parser
