// The vector scans of journal bytes, narrow and wide, against plain byte loops on bytes that put
// stops, line feeds and characters of every length at every offset of a block and of the end.
#include "parser/onecf/TJVectorScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "agent/server/TextHash.h"

namespace zarvent::parser::onecf::vector_scan {
namespace {

// Keeps the top two bits, so 0x80 to 0xBF pass: 0x9F gives 0x80, while 0x41 gives 0x40 and is
// refused.
bool isCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// The first byte that is a stop or does not begin a character lying wholly before the end.
const uint8_t* slowValueStop(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                             bool countLines, int64_t& lines) {
  while (p < lim) {
    const uint8_t c = *p;
    // The stops are tested before the line count, so a line feed that is itself a stop ends the
    // scan uncounted.
    if (c == stop1 || c == stop2) return p;
    if (c < 0x80) {
      lines += c == '\n' && countLines;
      ++p;
      continue;
    }
    // The length comes from the lead byte's high bits alone, so C0 80 counts as a two-byte
    // character here, though no valid UTF-8 holds it. A lone 0x80 or 0xFF matches no pattern and
    // gives 0.
    const int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A character cut by the end is refused whole. This must come before the loop below, which
    // would otherwise read at or past lim: E2 82 with two bytes left needs three, so p stays on
    // E2.
    if (n == 0 || lim - p < n) return p;
    for (int k = 1; k < n; ++k)
      if (!isCont(p[k])) return p;
    p += n;
  }
  return p;
}

using ValueStop = const uint8_t* (*)(const uint8_t*, const uint8_t*, uint8_t, uint8_t, bool,
                                     int64_t&);
using PlainText = size_t (*)(char*, const uint8_t*, size_t, uint32_t&);

std::vector<ValueStop> valueStops() {
  std::vector<ValueStop> forms = {valueStop, valueStopNarrow};
  if (wide()) forms.push_back(valueStopWide);
  return forms;
}

std::vector<PlainText> plainTexts() {
  std::vector<PlainText> forms = {plainText, plainTextNarrow};
  if (wide()) forms.push_back(plainTextWide);
  return forms;
}

// Tries up to three start offsets, so a scan may begin inside a character, on a continuation byte.
// The empty text has no start offset and checks nothing. A failed assertion leaves only this
// helper, and the calling test goes on with its next text.
void expectValueStop(const std::string& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (const auto& [stop1, stop2, countLines] :
       {std::tuple<uint8_t, uint8_t, bool>{',', '\n', false}, {'"', '"', true}, {'\'', '\'', true}})
    for (size_t from = 0; from < std::min<size_t>(text.size(), 3); ++from) {
      int64_t wantLines = 0;
      const uint8_t* want =
          slowValueStop(p + from, p + text.size(), stop1, stop2, countLines, wantLines);
      for (ValueStop form : valueStops()) {
        int64_t lines = 0;
        ASSERT_EQ(form(p + from, p + text.size(), stop1, stop2, countLines, lines) - p, want - p)
            << testing::PrintToString(text) << " from " << from << " stop " << int(stop1);
        ASSERT_EQ(lines, wantLines) << testing::PrintToString(text);
      }
    }
}

// Characters of every length, well-formed or not, and the bytes that stop a scan.
const std::vector<std::string> kPieces = {
    "a",        ",",    "\n",   "\r",   "\"",           "'",
    "\\",       "\x01", "\x7F", "Ж",    "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
    "\xC0\x80", "\x80", "\xFF", "\xD0", "\xE2\x82",     "\xF0\x9F\x98",
    "\xD0\x41"};

TEST(TJVectorScanTest, ValueStopsAtEveryOffsetOfABlockAndOfTheEnd) {
  const std::string ascii(80, 'x');
  std::string cyrillic;
  // Six two-byte letters and a space make 13 bytes, so after each space the letters change between
  // even and odd offsets. The whole is 75 bytes, enough for every prefix below.
  for (int i = 0; i < 40; ++i) cyrillic += i % 7 == 6 ? " " : "Ж";
  for (const std::string& piece : kPieces)
    for (size_t at = 0; at <= 70; ++at) {
      expectValueStop(ascii.substr(0, at) + piece + ascii.substr(0, 40));
      expectValueStop(ascii.substr(0, at) + piece);  // the piece at the end, maybe cut
      const std::string around = cyrillic.substr(0, at) + piece + cyrillic;
      expectValueStop(around);
      // Leaves at % 5 bytes after the piece; at 3 that is one whole letter and the first byte of
      // the next.
      expectValueStop(around.substr(0, at + piece.size() + at % 5));
    }
}

TEST(TJVectorScanTest, ValueStopOnRandomBytes) {
  // A fixed seed, with plain remainders instead of library distributions, gives the same texts on
  // each run and platform.
  std::mt19937 random(31);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t length = random() % 150;
    while (text.size() < length) {
      // One pick in eight is a raw byte, one a piece, three a two-byte letter and three an ASCII
      // letter. The last addition may carry the text a few bytes past length.
      const unsigned pick = random() % 8;
      text += pick == 0   ? std::string(1, static_cast<char>(random() % 256))
              : pick == 1 ? kPieces[random() % kPieces.size()]
              : pick < 5  ? std::string("Ж")
                          : std::string(1, static_cast<char>('a' + random() % 26));
    }
    expectValueStop(text);
  }
}

TEST(TJVectorScanTest, NameEndsAtTheFirstByteThatNoNameBytePlainlyHas) {
  const std::string stops = "\n\r\"',-=";
  for (int b = 0; b < 256; ++b) {
    // A zero byte is no stop: find looks among the seven listed characters and does not see the
    // terminator.
    const bool stop = stops.find(static_cast<char>(b)) != std::string::npos || b >= 0x80;
    for (size_t at = 0; at <= 40; ++at) {
      const std::string name = std::string(at, 'n') + static_cast<char>(b) + std::string(20, 'm');
      const auto* p = reinterpret_cast<const uint8_t*>(name.data());
      const size_t end = stop ? at : name.size();
      ASSERT_EQ(nameEnd(p, p + name.size()) - p, static_cast<ptrdiff_t>(end)) << b << " " << at;
      ASSERT_EQ(nameEnd(p, p + at) - p, static_cast<ptrdiff_t>(at));  // ends at the window's end
    }
  }
}

// What plainText must give: a run of whole plain characters copied and hashed, which ends at a
// byte that is not plain ASCII or at the end, and which takes a first block of plain ASCII whole.
void expectPlainText(const std::string& text, uint32_t start) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  // 0x7F passes as plain; control bytes, the quote and the backslash do not.
  auto plainAscii = [](uint8_t c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; };
  for (PlainText form : plainTexts()) {
    std::vector<char> out(text.size() + 64);
    uint32_t hash = start;
    const size_t run = form(out.data(), p, text.size(), hash);
    ASSERT_LE(run, text.size());
    size_t i = 0;
    while (i < run) {
      if (plainAscii(p[i])) {
        ++i;
        continue;
      }
      // The one other thing a run may hold is a whole two-byte character. The range starts at C2,
      // so C0 80 must end the run, although slowValueStop steps over it, and so must characters of
      // three or four bytes.
      ASSERT_TRUE(p[i] >= 0xC2 && p[i] <= 0xDF && i + 1 < run && isCont(p[i + 1]))
          << testing::PrintToString(text) << " at " << i;
      i += 2;
    }
    ASSERT_EQ(i, run) << testing::PrintToString(text);
    // A run may stop early before a two-byte letter, but never before plain ASCII.
    ASSERT_TRUE(run == text.size() || !plainAscii(p[run])) << testing::PrintToString(text);
    if (text.size() >= 16 && std::all_of(p, p + 16, plainAscii)) {
      ASSERT_GE(run, 16u);
    }
    ASSERT_EQ(std::string(out.data(), run), text.substr(0, run));
    ASSERT_EQ(hash, agent::server::continueTextHash(start, text.substr(0, run)))
        << testing::PrintToString(text);
  }
}

TEST(TJVectorScanTest, PlainTextIsCopiedAndHashedUpToTheFirstCharacterThatNeedsALook) {
  const std::string ascii = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-+";
  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += i % 5 == 4 ? "." : "Ё";
  for (const std::string& piece : kPieces)
    for (size_t at = 0; at <= 70; ++at) {
      expectPlainText(ascii.substr(0, at) + piece + ascii, 0);
      // Different start values show that the hash is continued and not begun anew.
      expectPlainText(cyrillic.substr(0, at) + piece + cyrillic, static_cast<uint32_t>(at));
    }
  std::mt19937 random(5);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t length = random() % 120;
    while (text.size() < length)
      text += random() % 9 == 0 ? kPieces[random() % kPieces.size()]
              : random() % 2    ? std::string("ж")
                                : std::string(1, 'a' + random() % 26);
    expectPlainText(text, static_cast<uint32_t>(random()));
  }
}

}  // namespace
}  // namespace zarvent::parser::onecf::vector_scan
