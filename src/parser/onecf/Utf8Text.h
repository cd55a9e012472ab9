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
