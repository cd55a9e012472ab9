/*
 * Composes the text of a grammar error and escapes the token images quoted in it. The constructor
 * stores the token chain, the expected sequences and the image table, then has initialise build
 * the message from those stored members, as the parameters have been moved from. initialise passes
 * the images of the tokens met through add_escapes, which walks the UTF-8 text as UTF-16 code
 * units, so that this part of the message is printable ASCII.
 */
#include "parser/ParseException.h"

#include <algorithm>

namespace zarvent::parser {

namespace {

// A kind outside the table gives an empty text, so a short or empty table still yields a message.
const std::string& imageOf(const std::vector<std::string>& images, int32_t kind) {
  static const std::string unknown;
  if (kind < 0 || static_cast<size_t>(kind) >= images.size()) return unknown;
  return images[static_cast<size_t>(kind)];
}

// Next UTF-16 code unit of a UTF-8 text; malformed bytes count as U+FFFD.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view s) : s_(s) {}
  // Returns false at the end of the text and leaves `unit` untouched. A pending low surrogate is
  // never 0, as it is at least 0xDC00, so 0 can stand for "none".
  bool next(uint16_t& unit) {
    if (pendingLow_) {
      unit = pendingLow_;
      pendingLow_ = 0;
      return true;
    }
    if (i_ >= s_.size()) return false;
    uint32_t c = static_cast<uint8_t>(s_[i_]);
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (len == 0 || i_ + len > s_.size()) {
      ++i_;
      unit = 0xFFFD;
      return true;
    }
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      uint8_t b = static_cast<uint8_t>(s_[i_ + k]);
      // Only the lead byte is skipped, and reading resumes at the byte after it: E2 82 41 gives
      // U+FFFD, U+FFFD, 'A', so the valid byte that broke the sequence is not lost.
      if ((b & 0xC0) != 0x80) {
        ++i_;
        unit = 0xFFFD;
        return true;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    i_ += len;
    // Beyond 16 bits the character becomes two units, the second kept for the next call: U+1F600
    // leaves 0xF600, giving 0xD83D and then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit = static_cast<uint16_t>(0xD800 + (cp >> 10));
      pendingLow_ = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      unit = static_cast<uint16_t>(cp);
    }
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  uint16_t pendingLow_ = 0;
};

void appendUtf16Unit(std::string& out, uint16_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

}  // namespace

ParseException::ParseException(std::shared_ptr<Token> consumedToken,
                               std::vector<std::vector<int32_t>> expectedSequences,
                               std::vector<std::string> tokenImages)
    : consumedToken_(std::move(consumedToken)),
      expectedSequences_(std::move(expectedSequences)),
      tokenImages_(std::move(tokenImages)) {
  // Without a consumed token there is nothing to describe: the message stays absent and what()
  // returns "null".
  if (consumedToken_) message_ = initialise(*consumedToken_, expectedSequences_, tokenImages_);
}

const char* ParseException::what() const noexcept { return message_ ? message_->c_str() : "null"; }

std::string ParseException::initialise(const Token& consumedToken,
                                       const std::vector<std::vector<int32_t>>& expectedSequences,
                                       const std::vector<std::string>& tokenImages) {
  std::string expected;
  size_t longest = 0;
  for (const auto& sequence : expectedSequences) {
    longest = std::max(longest, sequence.size());
    for (int32_t kind : sequence) {
      expected += imageOf(tokenImages, kind);
      expected += ' ';
    }
    // A sequence that ends with kind 0 gets no dots, as nothing can follow the end of the input.
    if (!sequence.empty() && sequence.back() != 0) expected += "...";
    expected += EOL;
    expected += "    ";
  }

  std::string message = "Encountered \"";
  // The consumed token was still accepted; the tokens met start at the one after it, and at most
  // as many are shown as the longest expected sequence has.
  const Token* t = consumedToken.next.get();
  for (size_t i = 0; i < longest && t != nullptr; ++i) {
    if (i > 0) message += ' ';
    if (t->kind == 0) {
      message += imageOf(tokenImages, 0);
      break;
    }
    message += ' ';
    message += imageOf(tokenImages, t->kind);
    message += " \"";
    message += add_escapes(t->image);
    message += " \"";
    t = t->next.get();
  }
  const Token* offending = consumedToken.next.get();
  message += "\" at line ";
  message += std::to_string(offending ? offending->beginLine : 0);
  message += ", column ";
  message += std::to_string(offending ? offending->beginColumn : 0);
  message += '.';
  message += EOL;
  if (expectedSequences.size() == 1) {
    message += "Was expecting:";
    message += EOL;
    message += "    ";
  } else if (expectedSequences.size() > 1) {
    message += "Was expecting one of:";
    message += EOL;
    message += "    ";
  }
  message += expected;
  return message;
}

std::string ParseException::add_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Utf16Units units(text);
  uint16_t u;
  static const char* hex = "0123456789abcdef";
  while (units.next(u)) {
    switch (u) {
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (u < 0x20 || u >= 0x7F) {
          out += "\\u";
          out += hex[(u >> 12) & 0xF];
          out += hex[(u >> 8) & 0xF];
          out += hex[(u >> 4) & 0xF];
          out += hex[u & 0xF];
        } else {
          appendUtf16Unit(out, u);
        }
    }
  }
  return out;
}

}  // namespace zarvent::parser
