#include "parser/onecf/TJValueText.h"

#include <cstring>

#include "agent/server/TextHash.h"
#include "json/Escape.h"
#include "parser/onecf/TJVectorScan.h"
#include "parser/onecf/Utf8Text.h"

namespace zarvent::parser::onecf {

namespace {

using agent::server::hashAscii;

// Whether none of the eight bytes of x needs care: no control character, no byte from 0x80 up,
// no quotation mark, no reverse solidus.
inline bool plainWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v; };
  // A borrow only starts at a byte below the space, which is flagged anyway.
  const uint64_t below = (x - 0x20 * kOnes) & ~x;
  const uint64_t flags = x | below | zeroByte(x ^ ('"' * kOnes)) | zeroByte(x ^ ('\\' * kOnes));
  return (flags & kHigh) == 0;
}

inline uint64_t load(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// Fewer than sixteen plain ASCII bytes: checked and copied with two overlapping loads, no loop.
// False (nothing written) when some byte needs care.
inline bool shortPlain(char* out, const uint8_t* p, size_t n) {
  if (n >= 8) {
    const uint64_t head = load(p, 8), tail = load(p + n - 8, 8);
    if (!plainWord(head) || !plainWord(tail)) return false;
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
    return true;
  }
  if (n >= 4) {
    const uint64_t head = load(p, 4), tail = load(p + n - 4, 4);
    if (!plainWord(head | tail << 32)) return false;
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
    return true;
  }
  uint64_t word = 0x2020202020202020ULL;  // spaces stand for the missing bytes
  if (n != 0) std::memcpy(&word, p, n);  // an empty value may have no bytes at all
  if (!plainWord(word)) return false;
  std::memcpy(out, &word, 4);
  return true;
}

// The code unit of a character of one or two bytes at p.
inline uint32_t shortUnit(const uint8_t* p) {
  const uint32_t c = p[0];
  return c < 0x80 ? c : ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
}

// One character that is not plain ASCII: written, hashed, and its length returned.
inline size_t oneChar(char*& out, const uint8_t* p, size_t left, bool xml, uint32_t& h) {
  const uint8_t c = p[0];
  if (c < 0x80) {
    if (xml && c < 0x20 && c != 9 && c != 10 && c != 13) {
      *out++ = '?';
      h = h * 31 + '?';
    } else {
      out += json::writeAsciiEscape(out, c);
      h = h * 31 + c;
    }
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && left >= 2 && (p[1] & 0xC0) == 0x80) {
    out[0] = static_cast<char>(c);
    out[1] = static_cast<char>(p[1]);
    out += 2;
    h = h * 31 + shortUnit(p);
    return 2;
  }
  const DecodedChar d = decodeChar(p, left, xml);
  if (d.kind == DecodedChar::REPLACED) {
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    out += 3;
    h = h * 31 + 0xFFFD;
  } else if (d.kind == DecodedChar::QUESTION) {
    *out++ = '?';
    h = h * 31 + '?';
  } else {
    std::memcpy(out, p, d.length);
    out += d.length;
    if (d.length == 3) {
      h = h * 31 + (((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
    } else {  // four bytes: a surrogate pair
      const uint32_t cp =
          (((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu)) -
          0x10000;
      h = h * 31 + (0xD800 + (cp >> 10));
      h = h * 31 + (0xDC00 + (cp & 0x3FF));
    }
  }
  return d.length;
}

}  // namespace

char* writeValueText(char* out, const uint8_t* p, size_t n, bool xml, uint32_t& hash) {
  uint32_t h = hash;
  const uint8_t* const end = p + n;
  if (n < 16 && shortPlain(out, p, n)) {
    hash = hashAscii(h, p, n);
    return out + n;
  }
  for (;;) {
    const size_t run = vector_scan::plainText(out, p, static_cast<size_t>(end - p), h);
    p += run;
    out += run;
    if (p == end) break;
    p += oneChar(out, p, static_cast<size_t>(end - p), xml, h);
  }
  hash = h;
  return out;
}

}  // namespace zarvent::parser::onecf
