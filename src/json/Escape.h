// How a JSON text escapes one byte: the writer's table, shared by every routine that writes the
// agent's JSON texts so that all of them escape alike.
#pragma once

#include <cstdint>

namespace zarvent::json {

// 0: copied as is; 1: a two-byte escape (\" \\ \b \f \n \r \t); 2: \u00XX; 3: the first byte of
// a multi-byte sequence (kept when well-formed, U+FFFD otherwise).
struct EscapeTable {
  unsigned char kind[256];
  char shortForm[128];
  constexpr EscapeTable() : kind(), shortForm() {
    for (int c = 0; c < 0x20; ++c) kind[c] = 2;
    for (int c = 0x80; c < 0x100; ++c) kind[c] = 3;
    shortly('"', '"');
    shortly('\\', '\\');
    shortly('\b', 'b');
    shortly('\f', 'f');
    shortly('\n', 'n');
    shortly('\r', 'r');
    shortly('\t', 't');
  }
  constexpr void shortly(char c, char form) {
    auto i = static_cast<unsigned char>(c);
    kind[i] = 1;
    shortForm[i] = form;
  }
};
inline constexpr EscapeTable kEscapes;

// Writes the escaped form of the ASCII byte `c` (one whose kind is 1 or 2) at `p` and returns
// the length written (2 or 6).
inline unsigned writeAsciiEscape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  p[0] = '\\';
  if (kEscapes.kind[c] == 1) {
    p[1] = kEscapes.shortForm[c];
    return 2;
  }
  p[1] = 'u';
  p[2] = '0';
  p[3] = '0';
  p[4] = kHex[c >> 4];
  p[5] = kHex[c & 0xF];
  return 6;
}

}  // namespace zarvent::json
