#include "json/Reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/Utf8.h"

namespace zarvent::json {

ParseError::ParseError(const std::string& message, size_t offset, size_t line, size_t column)
    : std::runtime_error(message + " at line " + std::to_string(line) + ", column " +
                         std::to_string(column)),
      offset_(offset),
      line_(line),
      column_(column) {}

namespace {

// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 1000;

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is malformed.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

class Parser {
 public:
  Parser(std::string_view text, ReadMode mode)
      : s_(text),
        comments_(mode == ReadMode::CONFIG),
        singleQuotes_(mode != ReadMode::STRICT),
        ignoreTrailing_(mode == ReadMode::FILTER) {}

  Value document() {
    if (s_.size() >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    skipBlank();
    if (pos_ >= s_.size()) fail("No content: the document is empty");
    Value v = value(0);
    if (!ignoreTrailing_) {
      skipBlank();
      if (pos_ < s_.size()) fail("Unexpected " + describe(pos_) + " after the end of the document");
    }
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& message) const { failAt(message, pos_); }

  [[noreturn]] void failAt(const std::string& message, size_t at) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw ParseError(message, at, line, column);
  }

  std::string describe(size_t at) const {
    if (at >= s_.size()) return "end of input";
    unsigned char c = static_cast<unsigned char>(s_[at]);
    if (c >= 0x20 && c < 0x7F) return std::string("character '") + static_cast<char>(c) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
    return buf;
  }

  void skipBlank() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && comments_ && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        pos_ += 2;
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
      } else if (c == '/' && comments_ && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        size_t start = pos_;
        size_t end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) failAt("Unterminated comment", start);
        pos_ = end + 2;
      } else {
        break;
      }
    }
  }

  Value value(int depth) {
    if (pos_ >= s_.size()) fail("Unexpected end of input: expected a value");
    char c = s_[pos_];
    switch (c) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return Value(string('"'));
      case '\'':
        if (singleQuotes_) return Value(string('\''));
        fail("Unexpected character '\\'': texts must be in double quotes");
      case 't':
        literal("true");
        return Value(true);
      case 'f':
        literal("false");
        return Value(false);
      case 'n':
        literal("null");
        return Value(nullptr);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("Unexpected " + describe(pos_) + ": expected a value");
    }
  }

  void literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word)
      fail("Unrecognised token: expected '" + std::string(word) + "'");
    size_t end = pos_ + word.size();
    if (end < s_.size()) {
      char c = s_[end];
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
        failAt("Unrecognised token: expected '" + std::string(word) + "'", pos_);
    }
    pos_ = end;
  }

  Value object(int depth) {
    if (depth > kMaxDepth) fail("Document nested too deeply");
    ++pos_;  // '{'
    Object obj;
    skipBlank();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Value(std::move(obj));
    }
    for (;;) {
      skipBlank();
      if (pos_ >= s_.size()) fail("Unexpected end of input: expected a member name");
      char q = s_[pos_];
      if (q != '"' && !(q == '\'' && singleQuotes_))
        fail("Unexpected " + describe(pos_) + ": expected a member name in double quotes");
      std::string name = string(q);
      skipBlank();
      if (pos_ >= s_.size() || s_[pos_] != ':')
        fail("Unexpected " + describe(pos_) + ": expected ':' after a member name");
      ++pos_;
      skipBlank();
      Value v = value(depth);
      obj.set(std::move(name), std::move(v));
      skipBlank();
      if (pos_ >= s_.size()) fail("Unexpected end of input: expected ',' or '}'");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return Value(std::move(obj));
      }
      fail("Unexpected " + describe(pos_) + ": expected ',' or '}'");
    }
  }

  Value array(int depth) {
    if (depth > kMaxDepth) fail("Document nested too deeply");
    ++pos_;  // '['
    Array arr;
    skipBlank();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value(std::move(arr));
    }
    for (;;) {
      skipBlank();
      arr.push_back(value(depth));
      skipBlank();
      if (pos_ >= s_.size()) fail("Unexpected end of input: expected ',' or ']'");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return Value(std::move(arr));
      }
      fail("Unexpected " + describe(pos_) + ": expected ',' or ']'");
    }
  }

  unsigned hex4(size_t at) const {
    if (at + 4 > s_.size()) failAt("Unexpected end of input in a \\u escape", at);
    unsigned v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = s_[i];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        failAt("Unexpected " + describe(i) + " in a \\u escape: expected a hexadecimal digit", i);
    }
    return v;
  }

  std::string string(char quote) {
    size_t start = pos_;
    ++pos_;
    std::string out;
    for (;;) {
      size_t run = pos_;
      while (pos_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == static_cast<unsigned char>(quote) || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(s_.data() + run, pos_ - run);
      if (pos_ >= s_.size()) failAt("Unterminated text", start);
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == static_cast<unsigned char>(quote)) {
        ++pos_;
        return out;
      }
      if (c < 0x20)
        fail("Control character (code " + std::to_string(c) + ") in a text: it must be escaped");
      if (c >= 0x80) {
        size_t n = utf8SequenceLength(s_, pos_);
        if (n == 0) fail("Invalid UTF-8 " + describe(pos_) + " in a text");
        out.append(s_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      // backslash
      if (pos_ + 1 >= s_.size()) failAt("Unterminated text", start);
      char e = s_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case '\'':
          if (!singleQuotes_) failAt("Unrecognised escape '\\''", pos_ - 2);
          out.push_back('\'');
          break;
        case 'u': {
          uint32_t cp = hex4(pos_);
          pos_ += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 6 <= s_.size() && s_[pos_] == '\\' &&
              s_[pos_ + 1] == 'u') {
            uint32_t lo = hex4(pos_ + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              pos_ += 6;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
          }
          // A lone surrogate has no UTF-8 form.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          base::appendUtf8(out, cp);
          break;
        }
        default:
          failAt("Unrecognised escape " + describe(pos_ - 1) + " in a text", pos_ - 2);
      }
    }
  }

  Value number() {
    size_t start = pos_;
    bool integral = true;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9')
      fail("Unexpected " + describe(pos_) + " in a number: expected a digit");
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9')
      fail("Leading zeroes are not allowed in a number");
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9')
        fail("Unexpected " + describe(pos_) + " in a number: expected a digit after '.'");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9')
        fail("Unexpected " + describe(pos_) + " in a number: expected an exponent digit");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (integral) {
      int64_t v = 0;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) return Value(static_cast<long long>(v));
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
      failAt("Malformed number", start);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars leaves d unchanged on range errors; follow strtod instead.
      d = std::strtod(std::string(b, e).c_str(), nullptr);
    }
    return Value(d);
  }

  std::string_view s_;
  size_t pos_ = 0;
  bool comments_;
  bool singleQuotes_;
  bool ignoreTrailing_;
};

uint32_t readUnit(std::string_view b, size_t i, size_t width, bool bigEndian) {
  uint32_t v = 0;
  for (size_t k = 0; k < width; ++k) {
    uint32_t byte = static_cast<unsigned char>(b[i + (bigEndian ? k : width - 1 - k)]);
    v = (v << 8) | byte;
  }
  return v;
}

[[noreturn]] void encodingError(const std::string& what, size_t offset) {
  throw ParseError(what, offset, 1, 1);
}

}  // namespace

namespace {

struct Encoding {
  size_t width = 1;
  bool bigEndian = true;
  size_t skip = 0;
};

Encoding detectEncoding(std::string_view bytes) {
  auto at = [&](size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u;
  };
  size_t width = 1;
  bool bigEndian = true;
  size_t skip = 0;
  if (at(0) == 0x00 && at(1) == 0x00 && at(2) == 0xFE && at(3) == 0xFF) {
    width = 4, skip = 4;
  } else if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0x00 && at(3) == 0x00) {
    width = 4, bigEndian = false, skip = 4;
  } else if (at(0) == 0xFE && at(1) == 0xFF) {
    width = 2, skip = 2;
  } else if (at(0) == 0xFF && at(1) == 0xFE) {
    width = 2, bigEndian = false, skip = 2;
  } else if (bytes.size() >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) != 0) {
    width = 4;
  } else if (bytes.size() >= 4 && at(0) != 0 && at(1) == 0 && at(2) == 0 && at(3) == 0) {
    width = 4, bigEndian = false;
  } else if (bytes.size() >= 2 && at(0) == 0 && at(1) != 0) {
    width = 2;
  } else if (bytes.size() >= 2 && at(0) != 0 && at(1) == 0) {
    width = 2, bigEndian = false;
  }
  return Encoding{width, bigEndian, skip};
}

}  // namespace

std::string decodeToUtf8(std::string_view bytes) {
  auto [width, bigEndian, skip] = detectEncoding(bytes);
  if (width == 1) return std::string(bytes);
  if ((bytes.size() - skip) % width != 0)
    encodingError("Truncated UTF-" + std::to_string(width * 8) + " document", bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = skip; i < bytes.size(); i += width) {
    uint32_t cp = readUnit(bytes, i, width, bigEndian);
    if (width == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 * width > bytes.size()) encodingError("Truncated UTF-16 surrogate pair", i);
      uint32_t lo = readUnit(bytes, i + width, width, bigEndian);
      if (lo < 0xDC00 || lo > 0xDFFF) encodingError("Malformed UTF-16 surrogate pair", i);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      i += width;
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      encodingError("Invalid UTF-" + std::to_string(width * 8) + " code point", i);
    }
    base::appendUtf8(out, cp);
  }
  return out;
}

Value parse(std::string_view text, ReadMode mode) { return Parser(text, mode).document(); }

Value parseDocument(std::string_view bytes, ReadMode mode) {
  if (detectEncoding(bytes).width == 1) return parse(bytes, mode);
  std::string utf8 = decodeToUtf8(bytes);
  return parse(utf8, mode);
}

}  // namespace zarvent::json
