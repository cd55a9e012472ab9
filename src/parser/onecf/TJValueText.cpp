/*
 * Turns a value's raw bytes into escaped JSON text and carries its hash forward, in a loop of two
 * alternating steps. The vector scan copies and hashes a run of plain characters, then oneChar
 * takes the single character where the run ended. Output position and running hash pass between
 * the steps, so both must hash UTF-16 code units alike: 31 times the old hash plus the unit.
 */
#include "parser/onecf/TJValueText.h"

#include <cstring>

#include "agent/server/TextHash.h"
#include "json/Escape.h"
#include "parser/onecf/TJVectorScan.h"
#include "parser/onecf/Utf8Text.h"

namespace zarvent::parser::onecf {

namespace {

using agent::server::hashAscii;

// The code unit of a character of one or two bytes at p.
inline uint32_t shortUnit(const uint8_t* p) {
  const uint32_t c = p[0];
  return c < 0x80 ? c : ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
}

// One character that is not plain ASCII: written, hashed, and its length returned.
inline size_t oneChar(char*& out, const uint8_t* p, size_t left, bool xml, uint32_t& h) {
  const uint8_t c = p[0];
  if (c < 0x80) {
    // The hash follows the decoded text: "?" for a replaced control character, otherwise c itself
    // and not its escape.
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
      // U+1F600 less 0x10000 is 0xF600, which gives the units 0xD83D and 0xDE00.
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
  if (n < 16 && json::writeShortPlain(out, p, n)) {
    hash = hashAscii(h, p, n);
    return out + n;
  }
  for (;;) {
    // The run may be empty or end before a harmless character, such as a pair split by a block
    // edge; oneChar handles that too.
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
