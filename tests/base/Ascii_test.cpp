#include "base/Ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zarvent::base {
namespace {

TEST(AsciiTest, ChangesOnlyAsciiLettersWhateverTheLocale) {
  const std::string mixed = "Content-Length: 12 \xD0\x9F\xC3\x80[\\]@`{~\x7F";
  EXPECT_EQ(toLowerAscii(mixed), "content-length: 12 \xD0\x9F\xC3\x80[\\]@`{~\x7F");
  EXPECT_EQ(toUpperAscii(mixed), "CONTENT-LENGTH: 12 \xD0\x9F\xC3\x80[\\]@`{~\x7F");
  // The bytes of every non-letter stay as they are, the high ones included.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(toLowerAscii(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(toUpperAscii(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
}

struct CompareCase {
  std::string a, b;
  bool equal;
  bool prefix;  // whether b starts a
};

class IgnoreCaseTest : public testing::TestWithParam<CompareCase> {};

TEST_P(IgnoreCaseTest, ComparesAsciiLettersWithoutCase) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(equalsIgnoreCaseAscii(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(equalsIgnoreCaseAscii(c.b, c.a), c.equal) << c.b << " / " << c.a;
  EXPECT_EQ(startsWithIgnoreCaseAscii(c.a, c.b), c.prefix) << c.a << " / " << c.b;
}

INSTANTIATE_TEST_SUITE_P(Pairs, IgnoreCaseTest,
                         testing::Values(CompareCase{"deflate", "DeFlAtE", true, true},
                                         CompareCase{"UTF-8", "utf-8", true, true},
                                         CompareCase{"", "", true, true},
                                         CompareCase{"windows-1251", "Windows", false, true},
                                         CompareCase{"Win", "windows", false, false},
                                         CompareCase{"false", "fals", false, true},
                                         // '@' and '`' sit next to the letters but have no case.
                                         CompareCase{"@", "`", false, false},
                                         CompareCase{"[", "{", false, false},
                                         // Letters outside ASCII keep their case.
                                         CompareCase{"\xD0\x9F", "\xD0\xBF", false, false}));

// The digits of both cases have their value; the bytes just beside each range have none.
TEST(AsciiTest, HexDigitValues) {
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},   {'A', 10},
                                        {'F', 15}, {'/', -1}, {':', -1},  {'`', -1},   {'g', -1},
                                        {'@', -1}, {'G', -1}, {'\0', -1}, {'\xB0', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(hexDigitValue(c), value) << int(c);
}

}  // namespace
}  // namespace zarvent::base
