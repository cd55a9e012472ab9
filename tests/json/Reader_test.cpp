/*
 * Feeds literal JSON texts to the reader and checks the result by writing the parsed value back in
 * compact form or, for bad input, by searching the ParseError's message. A table of accepted texts
 * and one of refused texts each drive one parameterised test, and the mode in a row decides which
 * departures from strict JSON are let through. The single tests after them cover nesting, fault
 * positions, number kinds and wide encodings. Because accepted values are compared through
 * toCompact, a change in the writer can fail rows here too.
 */
#include "json/Reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/Writer.h"

namespace zarvent::json {
namespace {

// One text the reader must take. The mode belongs to the row because the same text can be valid in
// one mode and refused in another.
struct Accepted {
  const char* text;
  ReadMode mode;
  const char* compact;  // what the value writes back as
};

class ReaderAccepts : public ::testing::TestWithParam<Accepted> {};

// Comparing the written form checks the kind of a number as well as its size: 1e2 must come back
// as 100.0, a double, and 4294967295 without a point, an integer.
TEST_P(ReaderAccepts, ReadsTheValue) {
  const auto& c = GetParam();
  EXPECT_EQ(toCompact(parse(c.text, c.mode)), c.compact) << c.text;
}

// A point or an exponent makes a number a double, while -0 is read as an integer and so loses its
// sign. A high surrogate without its partner, as in the row with ud800, turns into U+FFFD instead
// of failing the document. FILTER accepts single quotes and stops after the first complete value;
// CONFIG accepts single quotes and comments.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderAccepts,
    ::testing::Values(
        Accepted{R"({"a":1,"b":[true,false,null],"c":{}})", ReadMode::STRICT,
                 R"({"a":1,"b":[true,false,null],"c":{}})"},
        Accepted{" \t\r\n[ ] ", ReadMode::STRICT, "[]"},
        Accepted{"9223372036854775807", ReadMode::STRICT, "9223372036854775807"},
        Accepted{"-9223372036854775808", ReadMode::STRICT, "-9223372036854775808"},
        Accepted{"4294967295", ReadMode::STRICT, "4294967295"},
        // Beyond 64 bits an integer is kept as the nearest double.
        Accepted{"100000000000000000000", ReadMode::STRICT, "1.0E20"},
        Accepted{"2.50", ReadMode::STRICT, "2.5"}, Accepted{"-0", ReadMode::STRICT, "0"},
        Accepted{"1e2", ReadMode::STRICT, "100.0"}, Accepted{"1E-5", ReadMode::STRICT, "1.0E-5"},
        Accepted{R"("\u0041\u00e9\u20AC\ud83d\ude00\"\\\/\b\f\n\r\t")", ReadMode::STRICT,
                 "\"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\\"\\\\/\\b\\f\\n\\r\\t\""},
        Accepted{"\"\\ud800x\"", ReadMode::STRICT, "\"\xEF\xBF\xBDx\""},
        Accepted{"\"Привет\"", ReadMode::STRICT, "\"Привет\""},
        Accepted{"\xEF\xBB\xBF{}", ReadMode::STRICT, "{}"},
        // Last duplicate wins, in the first one's place.
        Accepted{R"({"a":1,"b":2,"a":3})", ReadMode::STRICT, R"({"a":3,"b":2})"},
        // The same in an object large enough to keep an index of its members.
        Accepted{R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,)"
                 R"("l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"a":0,"q":-1,"b":{"x":1,"x":2}})",
                 ReadMode::STRICT,
                 R"({"a":0,"b":{"x":2},"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,)"
                 R"("l":12,"m":13,"n":14,"o":15,"p":16,"q":-1})"},
        Accepted{R"({'a':'it\'s'})", ReadMode::FILTER, R"({"a":"it's"})"},
        Accepted{R"({'a':'say "hi"', "b":'\''})", ReadMode::FILTER,
                 R"({"a":"say \"hi\"","b":"'"})"},
        Accepted{R"({"a":1} trailing {garbage)", ReadMode::FILTER, R"({"a":1})"},
        Accepted{"// head\n{ /* inner */ 'a' : 1, // line\n \"b\":'x' /* end */ }\n// tail",
                 ReadMode::CONFIG, R"({"a":1,"b":"x"})"},
        Accepted{"{\"a\":1}\n\n", ReadMode::CONFIG, R"({"a":1})"}));

// One text the reader must refuse. The message is only a fragment, so a row can pin the wording
// alone or the position with it.
struct Refused {
  const char* text;
  ReadMode mode;
  const char* message;  // expected within what()
};

class ReaderRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ReaderRefuses, NamesTheProblemAndWhere) {
  const auto& c = GetParam();
  try {
    parse(c.text, c.mode);
    // FAIL records the failure and returns without throwing a ParseError, so an accepted text
    // cannot end up in the handler below and pass.
    FAIL() << "accepted: " << c.text;
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
        << "text: " << c.text << "\nmessage: " << e.what();
  }
}

// Lines and columns count from 1: in the row with a comment inside an object the slash is the
// eighth character, hence column 8. Rows that differ only in mode mark the borders between modes:
// text after the value is refused in STRICT and CONFIG, and comments are refused in STRICT and,
// inside a value, in FILTER. The bytes ED A0 80 would encode a surrogate, which UTF-8 does not
// allow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderRefuses,
    ::testing::Values(Refused{"", ReadMode::STRICT, "No content"},
                      Refused{"  \n ", ReadMode::FILTER, "No content"},
                      Refused{"{'a':1}", ReadMode::STRICT, "double quotes at line 1, column 2"},
                      Refused{"{\"a\":'x'}", ReadMode::STRICT, "double quotes"},
                      Refused{"// c\n{}", ReadMode::STRICT,
                              "character '/': expected a value at line 1, column 1"},
                      Refused{"{\"a\":1 /* c */}", ReadMode::FILTER,
                              "expected ',' or '}' at line 1, column 8"},
                      Refused{"{\"a\":1} x", ReadMode::STRICT,
                              "after the end of the document at line 1, column 9"},
                      Refused{"{\"a\":1} x", ReadMode::CONFIG, "after the end of the document"},
                      Refused{"{\n\"a\" 1}", ReadMode::STRICT,
                              "expected ':' after a member name at line 2, column 5"},
                      Refused{"{\"a\":1,}", ReadMode::STRICT, "expected a member name"},
                      Refused{"[1,]", ReadMode::STRICT, "expected a value"},
                      Refused{"[1 2]", ReadMode::STRICT, "expected ',' or ']'"},
                      Refused{"{a:1}", ReadMode::FILTER, "expected a member name"},
                      Refused{"01", ReadMode::STRICT, "Leading zeroes"},
                      Refused{"+1", ReadMode::STRICT, "expected a value"},
                      Refused{"1.", ReadMode::STRICT, "expected a digit after '.'"},
                      Refused{"1e", ReadMode::STRICT, "expected an exponent digit"},
                      Refused{"NaN", ReadMode::STRICT, "expected a value"},
                      Refused{"tru", ReadMode::STRICT, "expected 'true'"},
                      Refused{"nullx", ReadMode::STRICT, "expected 'null'"},
                      Refused{"\"abc", ReadMode::STRICT, "Unterminated text"},
                      Refused{"\"a\nb\"", ReadMode::STRICT, "Control character (code 10)"},
                      Refused{"\"\\x\"", ReadMode::STRICT, "Unrecognised escape"},
                      Refused{"\"\\u12G4\"", ReadMode::STRICT, "hexadecimal digit"},
                      Refused{"\"\xC3\x28\"", ReadMode::STRICT, "Invalid UTF-8"},
                      Refused{"\"\xED\xA0\x80\"", ReadMode::STRICT, "Invalid UTF-8"},
                      Refused{"/* open", ReadMode::CONFIG, "Unterminated comment"},
                      Refused{"{\"a\":[1,", ReadMode::FILTER, "Unexpected end of input"}));

TEST(ReaderTest, FilterModeIgnoresACommentAfterTheValue) {
  // Text after the first complete value is never looked at, comment or not.
  EXPECT_EQ(toCompact(parse("{} // c", ReadMode::FILTER)), "{}");
}

// The reader must give up with a ParseError on very deep input, yet 500 properly closed levels
// have to parse, so a lower limit would break this test.
TEST(ReaderTest, RefusesDocumentsNestedBeyondTheLimit) {
  std::string deep(5000, '[');
  EXPECT_THROW(parse(deep), ParseError);
  std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_NO_THROW(parse(fine));
}

TEST(ReaderTest, ReportsLineAndColumnOfTheFault) {
  try {
    parse("{\n  \"a\": 1,\n  \"b\": ?\n}");
    FAIL();
  } catch (const ParseError& e) {
    // The question mark is at offset 19, counted from 0. Its line starts at offset 12, so the
    // column, counted from 1, is 19 - 12 + 1 = 8.
    EXPECT_EQ(e.line(), 3u);
    EXPECT_EQ(e.column(), 8u);
    EXPECT_EQ(e.offset(), 19u);
  }
}

// The spelling decides the kind, not the value: 10 stays an integer and 10.0 a double.
TEST(ReaderTest, KeepsIntegersAndDoublesApart) {
  Value v = parse("[10, 10.0, -5, 1.5e300]");
  const Array& a = v.asArray();
  EXPECT_TRUE(a[0].isInt());
  EXPECT_TRUE(a[1].isDouble());
  EXPECT_EQ(a[2].asInt(), -5);
  EXPECT_DOUBLE_EQ(a[3].asDouble(), 1.5e300);
  // A number too large for a double becomes infinity and is not an error.
  EXPECT_TRUE(std::isinf(parse("1e400").asDouble()));
}

TEST(ReaderTest, RecognisesUtf16AndUtf32Documents) {
  // Spreads each ASCII character over width bytes in the chosen byte order, optionally after a
  // byte order mark.
  auto widen = [](std::string_view ascii, size_t width, bool big, bool bom) {
    std::string out;
    auto put = [&](uint32_t cp) {
      for (size_t k = 0; k < width; ++k) {
        // For U+FEFF at width 2, big-endian shifts by 8 and then 0, giving FE FF; little-endian
        // shifts by 0 and then 8, giving FF FE.
        size_t shift = 8 * (big ? width - 1 - k : k);
        out.push_back(static_cast<char>((cp >> shift) & 0xFF));
      }
    };
    if (bom) put(0xFEFF);
    for (char c : ascii) put(static_cast<unsigned char>(c));
    return out;
  };
  for (size_t width : {2u, 4u}) {
    for (bool big : {true, false}) {
      for (bool bom : {true, false}) {
        std::string doc = widen(R"({"a":"b"})", width, big, bom);
        // Without a mark the reader has only the zero bytes around the ASCII characters to go by,
        // so all eight combinations must lead to the same value.
        EXPECT_EQ(toCompact(parseDocument(doc)), R"({"a":"b"})") << width << big << bom;
      }
    }
  }
  // UTF-16 LE with a surrogate pair (U+1F600) inside a text.
  std::string doc("\xFF\xFE\"\0\x3D\xD8\x00\xDE\"\0", 10);
  // The explicit length of 10 is needed because the text holds zero bytes. The units D83D and DE00
  // combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(parseDocument(doc).asString(), "\xF0\x9F\x98\x80");
  // Five bytes end in half a UTF-16 unit, which must be reported and not dropped.
  EXPECT_THROW(parseDocument(std::string("\xFF\xFE\"\0\x3D", 5)), ParseError);
  EXPECT_EQ(toCompact(parseDocument("{\"x\":1}")), "{\"x\":1}");
}

}  // namespace
}  // namespace zarvent::json
