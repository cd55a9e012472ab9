// The texts and dates of technological-journal records: hashing, decoding, white space, unique
// arrays and the lenient calendar.
#include <gtest/gtest.h>

#include "agent/server/TextHash.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/onecf/LenientCalendar.h"
#include "parser/onecf/Utf8Text.h"

namespace zarvent::parser::onecf {
namespace {

using agent::server::textHash;

// The plain reference for `textHash`: "ab" gives 31 * 97 + 98 = 3105. The sum is unsigned so that
// overflow wraps, where a signed one would be undefined.
int32_t slowHash(const std::u16string& s) {
  uint32_t h = 0;
  for (char16_t u : s) h = 31 * h + u;
  return static_cast<int32_t>(h);
}

TEST(TextHashTest, HashesUtf16CodeUnits) {
  EXPECT_EQ(textHash(""), 0);
  // A literal number, so that `textHash` and `slowHash` can't both be wrong in the same way
  // unnoticed.
  EXPECT_EQ(textHash("TLOCK"), 79917951);
  EXPECT_EQ(textHash("Общий.Модуль : 20"), slowHash(u"Общий.Модуль : 20"));
  // One character of four bytes, but two UTF-16 units, and the hash takes in both.
  EXPECT_EQ(textHash("\xF0\x9F\x98\x80"), slowHash(u"\U0001F600"));
  const std::string ascii = "SELECT T1.F FROM T1 WHERE T1.ID = @P1 ORDER BY 1";
  EXPECT_EQ(textHash(ascii), slowHash(std::u16string(ascii.begin(), ascii.end())));
  // Every length and alignment of long runs, with characters of all one-byte values.
  std::string mixed;
  // 37 is odd, so i * 37 % 128 goes through all 128 values, zero included, before it repeats.
  for (int i = 0; i < 300; ++i) mixed += static_cast<char>(i * 37 % 128);
  for (size_t from = 0; from < 20; ++from)
    for (size_t len = 0; from + len <= mixed.size(); len += 7) {
      // The two-byte letter breaks the ASCII run after `len` bytes, and a tail of 0 to 19 bytes
      // then has to be hashed from a new offset.
      const std::string part = mixed.substr(from, len) + "Ж" + mixed.substr(0, from);
      std::u16string units;
      for (char c : mixed.substr(from, len)) units += static_cast<char16_t>(c);
      units += u'Ж';
      for (char c : mixed.substr(0, from)) units += static_cast<char16_t>(c);
      ASSERT_EQ(textHash(part), slowHash(units)) << from << " " << len;
    }
  // Long ASCII runs after Cyrillic words, and bytes outside any sequence.
  EXPECT_EQ(textHash("Запрос.Выполнить(); SELECT T1._Fld1234RRef, T1._Fld2000 FROM dbo._Ref T1"),
            slowHash(u"Запрос.Выполнить(); SELECT T1._Fld1234RRef, T1._Fld2000 FROM dbo._Ref T1"));
  // Prefixes of 0 to 3 bytes shift the place where the two-byte letters begin.
  for (const char* prefix : {"", "a", "ab", "abc"}) {
    const std::string start(prefix);
    EXPECT_EQ(textHash(start + "ОбщийМодуль.Проведение ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ ё"),
              slowHash(std::u16string(start.begin(), start.end()) +
                       u"ОбщийМодуль.Проведение ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ ё"));
  }
  // The literal is split because "\x80b" would be read as one longer escape.
  EXPECT_EQ(textHash("a\x80"
                     "b\xD0"),
            slowHash(u"a\uFFFDb\uFFFD"));
  // The stray 0xD0 must not swallow the letter after it. The cut pair at the end counts as two
  // replacements here, while `appendDecoded` is expected below to make one of it.
  EXPECT_EQ(textHash("\xD0Ж\xE2\x82"), slowHash(u"\uFFFDЖ\uFFFD\uFFFD"));
}

struct DecodeCase {
  std::string bytes;
  std::string text;
};

TEST(Utf8TextTest, MalformedSequencesBecomeOneReplacementEach) {
  const std::string R = "\xEF\xBF\xBD";
  // A good start cut short gives one replacement for all its bytes. 0xC0 and 0xF5 can't start a
  // character, so they and the bytes after them are replaced one by one; the encoded surrogate
  // gives one for its three bytes.
  const DecodeCase cases[] = {
      {"abc", "abc"},
      {"\xD0\xAF", "\xD0\xAF"},
      {"\xC0\x80", R + R},          // overlong two-byte form
      {"\xE0\x80\x80", R + R + R},  // overlong three-byte form
      {"\xED\xA0\x80", R},          // an encoded surrogate
      {"\xE2\x82"
       "A",
       R + "A"},               // cut sequence before a letter
      {"a\xE2\x82", "a" + R},  // cut by the end
      {"\xF0\x9F\x98", R},     // four-byte form cut by the end
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", R},
  };
  for (const auto& c : cases) {
    std::string out;
    appendDecoded(out, c.bytes, false);
    EXPECT_EQ(out, c.text) << "bytes of length " << c.bytes.size();
  }
}

// Long texts are decoded many bytes a step: at any alignment they must come out as their short
// pieces do one by one (each piece ends in ASCII, so no sequence spans two pieces).
TEST(Utf8TextTest, LongTextsDecodeAsTheirPiecesDo) {
  const std::string pieces[] = {"Иван ",
                                "\xC0\x80"
                                "a",
                                "\xC1\xBF.",
                                "\x80Ж!",
                                "ёЁ\x01",
                                "\xD0 ",
                                "\xC2\x80\xDF\xBF;",
                                "ab\x7F",
                                "\xE2\x82\xAC€",
                                "\xD0\xD0\x96,",
                                "Жx",
                                "\xF0\x9F\x98\x80:",
                                "\xED\xA0\x80-",
                                "ПолучитьДанные "};
  for (const bool xml : {false, true})
    for (size_t shift = 0; shift < 17; ++shift) {
      std::string text(shift, 'q'), expected;
      appendDecoded(expected, text, xml);
      for (int round = 0; round < 6; ++round)
        for (size_t k = 0; k < std::size(pieces); ++k) {
          // 5 and the 14 pieces have no common factor, so each round uses each piece once, and
          // `round` shifts the starting point: round 0 takes 0, 5, 10, 1 and so on.
          const std::string& piece =
              pieces[(k * 5 + static_cast<size_t>(round)) % std::size(pieces)];
          text += piece;
          appendDecoded(expected, piece, xml);
        }
      std::string out;
      appendDecoded(out, text, xml);
      ASSERT_EQ(out, expected) << "xml " << xml << " shift " << shift;
    }
}

TEST(Utf8TextTest, CharactersXmlDoesNotAllowBecomeQuestionMarks) {
  // Tab, CR and LF are the control characters that stay.
  EXPECT_EQ(FastTJParser::getRidOfUnprintables("a\x01"
                                               "b\tc\r\n\x1f"),
            "a?b\tc\r\n?");
  // U+FFFE and U+FFFF become one question mark per character, not per byte; U+FFFD is allowed and
  // stays.
  EXPECT_EQ(FastTJParser::getRidOfUnprintables("\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD"),
            "??\xEF\xBF\xBD");
  EXPECT_EQ(FastTJParser::getRidOfUnprintables("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  // The bad character sits deep in a long run, so the text on both sides must survive unchanged.
  const std::string longText = std::string(40, 'x') + "\x02" + std::string(40, 'y');
  EXPECT_EQ(FastTJParser::getRidOfUnprintables(longText),
            std::string(40, 'x') + "?" + std::string(40, 'y'));
}

TEST(Utf8TextTest, WhiteSpaceAndLastLine) {
  EXPECT_EQ(strip(" \t\x1c"
                  "a b\r\n"),
            "a b");
  EXPECT_EQ(strip("   "), "");
  EXPECT_EQ(indexOfNonWhitespace("  x"), 2u);
  // The result is the end of the text, one past its last character, so 0 below means that nothing
  // but white space was found.
  EXPECT_EQ(lastIndexOfNonWhitespace("x  "), 1u);
  EXPECT_EQ(lastIndexOfNonWhitespace("   "), 0u);
  // Blank lines at the end are passed over, and the line found is stripped on both sides.
  EXPECT_EQ(lastLine("a\n  b  \n   \n"), "b");
  EXPECT_EQ(lastLine("a\r\nb\r\n"), "b");
  EXPECT_EQ(lastLine(" \n \n"), "");
  EXPECT_EQ(stripNewLines("\r\nabc\r\ndef\n"), "abc\r\ndef");
}

TEST(UniqueArrayTest, SplitsAtCommasAndDropsRepeats) {
  using V = std::vector<std::string>;
  // Without a comma the quotes stay part of the single element; with one, as in the next case,
  // they are dropped.
  EXPECT_EQ(FastTJParser::uniqueArray("'a'"), V{"'a'"});
  EXPECT_EQ(FastTJParser::uniqueArray("'a,b'"), (V{"a", "b"}));
  EXPECT_EQ(FastTJParser::uniqueArray("1,2,1"), (V{"1", "2"}));
  // The empty element before the first comma is kept, those at the end are dropped; so ",," leaves
  // nothing.
  EXPECT_EQ(FastTJParser::uniqueArray(",a,,"), (V{"", "a"}));
  EXPECT_EQ(FastTJParser::uniqueArray(",,"), V{});
}

TEST(LenientCalendarTest, RollsFieldsOver) {
  EXPECT_EQ(lenientUtcMillis(1970, 0, 1, 0, 0, 0, 0), 0);
  // Months count from 0, so month -1 of 1970 is December 1969, 31 days before the epoch.
  EXPECT_EQ(lenientUtcMillis(1970, -1, 1, 0, 0, 0, 0), -31LL * 86400000);
  EXPECT_EQ(lenientUtcMillis(2023, 1, 29, 12, 0, 0, 0), lenientUtcMillis(2023, 2, 1, 12, 0, 0, 0));
  // Month 12 is January 2024, day 0 steps back to 31 December, and hour 24 leads on to 1 January
  // again.
  EXPECT_EQ(lenientUtcMillis(2023, 12, 0, 24, 0, 0, 0), lenientUtcMillis(2024, 0, 1, 0, 0, 0, 0));
}

TEST(LenientCalendarTest, FormatsFlooringNegativeTimes) {
  EXPECT_EQ(formatDateTime14(0), "19700101000000");
  // Rounding toward zero would give 1970 here; the time has to fall back to the second before.
  EXPECT_EQ(formatDateTime14(-1), "19691231235959");
  EXPECT_EQ(formatDateTime14(-2678400000LL), "19691201000000");
  EXPECT_EQ(formatDateTime14(1681560000000LL), "20230415120000");
  EXPECT_EQ(formatDateTime14(-12219292800000LL), "15821015000000");
  // One millisecond before 15 October 1582 is 4 October: the ten days between do not exist in this
  // calendar.
  EXPECT_EQ(formatDateTime14(-12219292800001LL), "15821004235959") << "Julian before the cut-over";
  EXPECT_EQ(formatDateTime14(-62135769600000LL), "00010101000000");
  EXPECT_EQ(formatDateTime14(-62135856000000LL), "00011231000000") << "1 BC is year 1 of its era";
  // From the year 10000 on the result has 15 characters, so its length is not fixed.
  EXPECT_EQ(formatDateTime14(253402300800000LL), "100000101000000");
}

}  // namespace
}  // namespace zarvent::parser::onecf
