// A value's text written as JSON in one walk against the three walks it stands for: decoding,
// the JSON writer's escaping and textHash, on bytes that put every kind of character at every
// offset of a vector block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agent/server/TextHash.h"
#include "json/Writer.h"
#include "parser/onecf/TJParserRules.h"
#include "parser/onecf/TJValueText.h"
#include "parser/onecf/Utf8Text.h"

namespace zarvent::parser::onecf {
namespace {

struct Expected {
  std::string json;
  int32_t hash;
};

Expected threeWalks(const std::string& bytes, bool xml) {
  std::string text;
  appendDecoded(text, bytes, xml);
  std::string quoted;
  json::appendQuoted(quoted, text);
  return {quoted.substr(1, quoted.size() - 2), agent::server::textHash(text)};
}

void expectOneWalk(const std::string& bytes, uint32_t start = 0) {
  for (bool xml : {false, true}) {
    const Expected want = threeWalks(bytes, xml);
    std::vector<char> out(valueTextRoom(bytes.size()));
    uint32_t hash = start;
    char* end = writeValueText(out.data(), reinterpret_cast<const uint8_t*>(bytes.data()),
                               bytes.size(), xml, hash);
    ASSERT_EQ(std::string(out.data(), end), want.json) << testing::PrintToString(bytes) << xml;
    std::string text;
    appendDecoded(text, bytes, xml);
    const uint32_t wantHash = agent::server::continueTextHash(start, text);
    ASSERT_EQ(hash, wantHash) << testing::PrintToString(bytes) << xml;
    if (start == 0) {
      ASSERT_EQ(static_cast<int32_t>(hash), want.hash);
    }
  }
}

// Characters of every kind the walk treats apart.
const std::vector<std::string> kPieces = {
    "a",
    " ",
    "\"",
    "\\",
    "\n",
    "\r",
    "\t",
    "\x01",
    "\x1F",
    "\x7F",
    "Ж",
    "ё",
    "\xE2\x82\xAC",      // three bytes
    "\xF0\x9F\x98\x80",  // four bytes: a surrogate pair
    "\xEF\xBF\xBE",      // U+FFFE: "?" for XML
    "\xED\xA0\x80",      // an encoded surrogate
    "\xC0\x80",
    "\xC1\xBF",  // overlong two-byte forms
    "\xE0\x80\x80",
    "\xF0\x80\x80\x80",  // overlong longer forms
    "\x80",
    "\xBF",
    "\xFF",
    "\xF8",  // bytes no character starts with
    "\xD0",
    "\xE2\x82",
    "\xF0\x9F\x98",  // sequences cut short
};

TEST(TJValueTextTest, EveryKindOfCharacterAtEveryOffsetOfABlock) {
  const std::string ascii = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV";
  const std::string cyrillic = "ОбщийМодуль.ПроведениеСервер.Модуль : 257 : Результат";
  for (const std::string& piece : kPieces)
    for (size_t at = 0; at <= 40; ++at) {
      expectOneWalk(ascii.substr(0, at) + piece + ascii.substr(at));
      expectOneWalk(ascii.substr(0, at) + piece);
      // In Cyrillic text the piece may also split a two-byte character.
      const std::string around = cyrillic.substr(0, at) + piece + cyrillic.substr(at);
      expectOneWalk(around);
      expectOneWalk(around.substr(0, at + piece.size() + 17));
    }
}

TEST(TJValueTextTest, TwoByteCharactersAcrossBlockEnds) {
  for (size_t lead = 0; lead < 40; ++lead) {
    std::string text(lead, 'x');
    for (int i = 0; i < 20; ++i) text += "Жx";
    expectOneWalk(text);
    expectOneWalk(text.substr(0, text.size() - 1) + "\xD0");  // cut at the end
  }
}

TEST(TJValueTextTest, RandomBytesAndTheHashGoingOn) {
  std::mt19937 random(18);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    const size_t length = random() % 80;
    while (bytes.size() < length) {
      const unsigned pick = random() % 4;
      if (pick == 0)
        bytes += kPieces[random() % kPieces.size()];
      else if (pick == 1)
        bytes += static_cast<char>(random() % 256);
      else
        bytes += static_cast<char>('a' + random() % 26);
    }
    expectOneWalk(bytes, round % 3 == 0 ? 0 : static_cast<uint32_t>(random()));
  }
}

// Record building finds a value's last line and its SQL parameters in the bytes before they are
// decoded: that gives what finding them in the decoded text gives.
TEST(TJValueTextTest, LastLineAndParametersAreTheSameInBytesAndInTheirText) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"\n",   "\r",       " ", "\t",   "\x1C",
                                           "p_0:", "\np_0:",   "Ж", "\xD0", "\xE2\x82",
                                           "\x80", "\xF0\x9F", "x", "\xFF"};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const size_t count = random() % 12;
    for (size_t i = 0; i < count; ++i) bytes += pieces[random() % pieces.size()];
    std::string text;
    appendDecoded(text, bytes, false);
    std::string lastOfBytes;
    appendDecoded(lastOfBytes, lastLine(bytes), false);
    ASSERT_EQ(lastOfBytes, std::string(lastLine(text))) << testing::PrintToString(bytes);
    const size_t inBytes = tj::findParameters(bytes), inText = tj::findParameters(text);
    ASSERT_EQ(inBytes == std::string::npos, inText == std::string::npos);
    if (inBytes == std::string::npos) continue;
    std::string before, after;
    appendDecoded(before, std::string_view(bytes).substr(0, inBytes), false);
    appendDecoded(after, std::string_view(bytes).substr(inBytes + 1), false);
    ASSERT_EQ(before, text.substr(0, inText)) << testing::PrintToString(bytes);
    ASSERT_EQ(after, text.substr(inText + 1)) << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace zarvent::parser::onecf
