// Single-byte encodings, where each byte alone stands for one character or for none: the table
// of what each byte value stands for, read from the system's iconv, and a decoder that turns
// bytes into UTF-8 text by such a table. A decoder keeps its own copy of the table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvent::base {

// The code point of each byte value, or kNoCharacter for a byte the encoding leaves undefined.
using SingleByteTable = std::array<int32_t, 256>;
constexpr int32_t kNoCharacter = -1;

// The table of the encoding iconv knows by `name` (letter case does not matter); absent for an
// empty name, a name iconv does not know, and an encoding with longer sequences or shift states.
std::optional<SingleByteTable> singleByteTable(const std::string& name);

// US-ASCII: bytes below 0x80 stand for themselves, the others for no character.
SingleByteTable asciiTable();

// Whether every byte below 0x80 stands for the same ASCII character.
bool extendsAscii(const SingleByteTable& table);

class SingleByteDecoder {
 public:
  explicit SingleByteDecoder(const SingleByteTable& table);

  // Whether text that is all ASCII decodes to itself.
  bool keepsAscii() const { return keepsAscii_; }
  // Appends the UTF-8 text of `bytes`; a byte that stands for no character becomes U+FFFD.
  void decodeAppend(std::string_view bytes, std::string& out) const;

 private:
  struct Entry {
    char bytes[4];
    uint8_t length;
  };
  std::array<Entry, 256> entries_{};
  bool keepsAscii_ = true;
};

}  // namespace zarvent::base
