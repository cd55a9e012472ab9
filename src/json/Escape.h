// How a JSON text escapes one byte: the writer's table, shared by every routine that writes the
// agent's JSON texts so that all of them escape alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Whether none of the eight bytes of `x` needs care in a quoted JSON text: no control character,
// no byte from 0x80 up, no quotation mark, no reverse solidus.
inline bool plainWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v; };
  // A borrow only starts at a byte below the space, which is flagged anyway.
  const uint64_t below = (x - 0x20 * kOnes) & ~x;
  const uint64_t flags = x | below | zeroByte(x ^ ('"' * kOnes)) | zeroByte(x ^ ('\\' * kOnes));
  return (flags & kHigh) == 0;
}

// Copies fewer than sixteen bytes of `from` to `p` when none needs care, checked and copied with
// two overlapping loads each and no loop (names and most values are that short); false, with
// nothing written, otherwise.
inline bool writeShortPlain(char* p, const void* from, size_t n) {
  const auto* s = static_cast<const char*>(from);
  auto load = [](const char* at, size_t k) {
    uint64_t v = 0;
    std::memcpy(&v, at, k);
    return v;
  };
  if (n >= 8) {
    const uint64_t head = load(s, 8), tail = load(s + n - 8, 8);
    if (!plainWord(head) || !plainWord(tail)) return false;
    std::memcpy(p, &head, 8);
    std::memcpy(p + n - 8, &tail, 8);
    return true;
  }
  if (n >= 4) {
    const uint64_t head = load(s, 4), tail = load(s + n - 4, 4);
    if (!plainWord(head | tail << 32)) return false;
    std::memcpy(p, &head, 4);
    std::memcpy(p + n - 4, &tail, 4);
    return true;
  }
  uint64_t word = 0x2020202020202020ULL;  // spaces stand for the missing bytes
  if (n != 0) std::memcpy(&word, s, n);   // an empty text may have no bytes at all
  if (!plainWord(word)) return false;
  for (size_t i = 0; i < n; ++i) p[i] = s[i];
  return true;
}

}  // namespace zarvent::json
