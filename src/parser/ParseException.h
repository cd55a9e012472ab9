// The failure of a parser on malformed data. It carries a message (absent only for the bare
// grammar failure) and, when raised by a grammar's error generation, the consumed token, the
// expected token sequences and the image table that the message was built from.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/Token.h"

namespace zarvent::parser {

class ParseException : public std::exception {
 public:
  // Line separator of the messages: the platform's, a line feed here.
  static constexpr std::string_view EOL = "\n";

  explicit ParseException(std::string message) : message_(std::move(message)) {}
  ParseException() = default;
  ParseException(std::shared_ptr<Token> consumedToken,
                 std::vector<std::vector<int32_t>> expectedSequences,
                 std::vector<std::string> tokenImages);

  // The message, or "null" when there is none (the form the agent logs it in).
  const char* what() const noexcept override;
  bool hasMessage() const { return message_.has_value(); }
  const std::optional<std::string>& message() const { return message_; }

  const std::shared_ptr<Token>& consumedToken() const { return consumedToken_; }
  const std::vector<std::vector<int32_t>>& expectedSequences() const { return expectedSequences_; }
  const std::vector<std::string>& tokenImages() const { return tokenImages_; }

  // The message of a grammar error: what was met after `consumedToken` and what was expected.
  static std::string initialise(const Token& consumedToken,
                                const std::vector<std::vector<int32_t>>& expectedSequences,
                                const std::vector<std::string>& tokenImages);
  // The text with control, quote, backslash and non-ASCII characters written as escapes.
  static std::string add_escapes(std::string_view text);

 private:
  std::optional<std::string> message_;
  std::shared_ptr<Token> consumedToken_;
  std::vector<std::vector<int32_t>> expectedSequences_;
  std::vector<std::string> tokenImages_;
};

}  // namespace zarvent::parser
