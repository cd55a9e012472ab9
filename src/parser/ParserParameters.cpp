/*
 * Resolves the token length limit and splits the raw exclusion text into a set of names, all
 * during construction.
 */
#include "parser/ParserParameters.h"

#include <stdexcept>
#include <vector>

namespace zarvent::parser {

ParserParameters::ParserParameters(std::string_view excludeDataText, std::string errorLog,
                                   int32_t maxTokenLen, int32_t delayMs, bool logExceptions)
    : maxTokenLength(maxTokenLen == -1 ? DEFAULT_MAX_TOKEN_LENGTH : maxTokenLen),
      delay(delayMs),
      logParseExceptions(logExceptions),
      parserErrorLog(std::move(errorLog)) {
  // Tested after -1 was replaced by the default, so -1 passes, while -5 is refused and reported as
  // the caller gave it.
  if (maxTokenLength < 0)
    throw std::invalid_argument("max-token-length must be -1 or not negative: " +
                                std::to_string(maxTokenLen));
  std::string compact;
  for (char c : excludeDataText)
    if (c != ' ') compact += c;
  // Split at ",", dropping empty names at the end as a regular split does.
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t comma = compact.find(',', from);
    parts.push_back(
        compact.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  // Commas alone, as in ",,", shrink to one empty part and give an empty set, whereas an empty
  // text keeps one empty name. Empty names between others also stay: "a,,b," gives "", "a" and
  // "b".
  if (parts.size() == 1 && parts[0].empty() && !compact.empty()) parts.clear();
  for (auto& p : parts) excludeData.insert(std::move(p));
}

}  // namespace zarvent::parser
