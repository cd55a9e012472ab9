// Turning journal bytes into record texts: UTF-8 decoding in which each malformed sequence
// becomes one U+FFFD (the usual platform decoder's rules, including one U+FFFD for an encoded
// surrogate and for a sequence cut at the end), optionally with every character that XML 1.0
// does not allow replaced by "?"; and the white-space helpers of record building.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvent::parser::onecf {

// What decoding makes of the character at p, of which `left` bytes (at least one) are there:
// `length` bytes are taken, and the text gets them unchanged (COPY), U+FFFD (REPLACED) or "?"
// (QUESTION, with `xmlCharsOnly`). Each malformed sequence is one character.
struct DecodedChar {
  enum Kind : uint8_t { COPY, REPLACED, QUESTION };
  size_t length;
  Kind kind;
};

inline DecodedChar decodeChar(const uint8_t* p, size_t left, bool xmlCharsOnly) {
  auto isCont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  const uint8_t b1 = p[0];
  --left;  // bytes after b1
  if (b1 < 0x80) {
    const bool allowed = !xmlCharsOnly || b1 >= 0x20 || b1 == 9 || b1 == 10 || b1 == 13;
    return {1, allowed ? DecodedChar::COPY : DecodedChar::QUESTION};
  }
  if (b1 >= 0xC2 && b1 <= 0xDF)
    return left >= 1 && isCont(p[1]) ? DecodedChar{2, DecodedChar::COPY}
                                     : DecodedChar{1, DecodedChar::REPLACED};
  if ((b1 & 0xF0) == 0xE0) {
    if (left >= 2) {
      const uint8_t b2 = p[1], b3 = p[2];
      const bool overlong = b1 == 0xE0 && (b2 & 0xE0) == 0x80;
      if (overlong || !isCont(b2) || !isCont(b3))
        return {(overlong || !isCont(b2)) ? 1u : 2u, DecodedChar::REPLACED};
      const uint32_t c = ((b1 & 0x0Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
      if (c >= 0xD800 && c <= 0xDFFF) return {3, DecodedChar::REPLACED};
      if (xmlCharsOnly && (c == 0xFFFE || c == 0xFFFF)) return {3, DecodedChar::QUESTION};
      return {3, DecodedChar::COPY};
    }
    const uint8_t b2 = left >= 1 ? p[1] : 0;
    if (left >= 1 && ((b1 == 0xE0 && (b2 & 0xE0) == 0x80) || !isCont(b2)))
      return {1, DecodedChar::REPLACED};
    return {left + 1, DecodedChar::REPLACED};  // a sequence cut by the end of the bytes
  }
  if (b1 >= 0xF0 && b1 <= 0xF7) {
    auto bad2 = [&](uint8_t b2) {
      return b1 > 0xF4 || (b1 == 0xF0 && (b2 < 0x90 || b2 > 0xBF)) ||
             (b1 == 0xF4 && (b2 & 0xF0) != 0x80) || !isCont(b2);
    };
    if (left >= 3) {
      if (bad2(p[1])) return {1, DecodedChar::REPLACED};
      if (!isCont(p[2])) return {2, DecodedChar::REPLACED};
      if (!isCont(p[3])) return {3, DecodedChar::REPLACED};
      return {4, DecodedChar::COPY};
    }
    if (b1 > 0xF4 || (left >= 1 && bad2(p[1]))) return {1, DecodedChar::REPLACED};
    if (left >= 2 && !isCont(p[2])) return {2, DecodedChar::REPLACED};
    return {left + 1, DecodedChar::REPLACED};
  }
  return {1, DecodedChar::REPLACED};
}

// Appends the decoded text of bytes [p, p + n) to `out`; with `xmlCharsOnly`, characters outside
// tab, line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and U+10000..U+10FFFF become "?".
void appendDecoded(std::string& out, const uint8_t* p, size_t n, bool xmlCharsOnly);

inline void appendDecoded(std::string& out, std::string_view bytes, bool xmlCharsOnly) {
  appendDecoded(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), xmlCharsOnly);
}

// Bytes 9 to 13 and 28 to 32 are white space; no byte of 128 or more is.
inline bool isTJWhitespace(uint8_t b) { return (b >= 9 && b <= 13) || (b >= 28 && b <= 32); }

// Index of the first byte that is not white space, or the length when there is none.
size_t indexOfNonWhitespace(std::string_view bytes);
// Index just past the last byte that is not white space, or 0 when there is none.
size_t lastIndexOfNonWhitespace(std::string_view bytes);
// The text without leading and trailing white space.
std::string_view strip(std::string_view text);

// The last line of `text` that is not blank, stripped; "" when there is none.
std::string_view lastLine(std::string_view text);

// The bytes without leading and trailing carriage returns and line feeds.
inline std::string_view stripNewLines(std::string_view bytes) {
  size_t b = 0, e = bytes.size();
  while (b < e && (bytes[b] == '\r' || bytes[b] == '\n')) ++b;
  while (e > b && (bytes[e - 1] == '\r' || bytes[e - 1] == '\n')) --e;
  return {bytes.data() + b, e - b};
}

}  // namespace zarvent::parser::onecf
