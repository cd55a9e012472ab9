/*
 * Checks the text the writer produces for numbers, quoted strings and whole values, in compact and
 * pretty form. Numbers and strings are tested first through their own functions, against fixed
 * tables, the standard conversions and generated inputs that move a special byte through plain
 * text. Whole values follow: appended to a text, written at an offset into a reused buffer, and
 * laid out with indentation. The last test sends a document through the reader and back, so it
 * depends on both sides agreeing.
 */
#include "json/Writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "json/IntegerText.h"
#include "json/Reader.h"

namespace zarvent::json {
namespace {

struct DoubleText {
  double value;
  const char* text;
};

class DoubleToText : public ::testing::TestWithParam<DoubleText> {};

TEST_P(DoubleToText, FollowsTheAgentsNumberRules) {
  EXPECT_EQ(doubleToString(GetParam().value), GetParam().text);
}

// Magnitudes from 0.001 up to but not including 10000000 are written plainly, others with an
// exponent: 0.001 stays as it is while 0.000999 becomes 9.99E-4, and 9999999.0 stays while 1e7
// becomes 1.0E7. At least one digit follows the point, and negative zero keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleToText,
    ::testing::Values(DoubleText{2.5, "2.5"}, DoubleText{5.0, "5.0"}, DoubleText{0.0, "0.0"},
                      DoubleText{-0.0, "-0.0"}, DoubleText{1e7, "1.0E7"},
                      DoubleText{9999999.0, "9999999.0"}, DoubleText{1e-5, "1.0E-5"},
                      DoubleText{0.001, "0.001"}, DoubleText{0.000999, "9.99E-4"},
                      DoubleText{123456.789, "123456.789"}, DoubleText{-1.25e-7, "-1.25E-7"},
                      DoubleText{1.5e300, "1.5E300"}, DoubleText{0.1, "0.1"},
                      DoubleText{100.0, "100.0"}, DoubleText{12345678.9, "1.23456789E7"},
                      DoubleText{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      DoubleText{std::numeric_limits<double>::infinity(), "Infinity"},
                      DoubleText{-std::numeric_limits<double>::infinity(), "-Infinity"},
                      DoubleText{std::numeric_limits<double>::min(), "2.2250738585072014E-308"}));

// Integers are written with their own digit code: every digit count and both signs must agree
// with the standard conversion.
TEST(WriterTest, IntegersOfEveryLengthAndSign) {
  std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min()};
  // Visits the powers of ten, where the digit count changes: around p = 100 the values 99, 100 and
  // 101 cover both lengths. The largest value made, 9 * 10^18, still fits in 64 bits, so negating
  // it is fine too.
  for (int64_t p = 1;; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1, 2 * p - 1, 5 * p + 3, 9 * p})
      values.insert(values.end(), {v, -v});
    // Tested before the multiplication in the loop header, because 10^19 would overflow a signed
    // 64-bit integer.
    if (p > std::numeric_limits<int64_t>::max() / 10) break;  // 10^18: the last power
  }
  // A fixed nonzero start makes the pseudo-random values the same in each run; from zero the
  // shifts below would yield nothing but zero.
  uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Shifting by 0 to 63 bits spreads the values over the different lengths instead of leaving
    // nearly all of them at 18 or 19 digits.
    values.push_back(static_cast<int64_t>(x >> (i % 64)));
    values.push_back(-static_cast<int64_t>(x >> (i % 64)));
  }
  for (int64_t v : values) {
    char buf[kNumberBufferSize];
    char expected[kNumberBufferSize];
    auto r = std::to_chars(expected, expected + sizeof expected, v);
    // The string is built from the returned length, so a wrong length fails just like a wrong
    // digit. The digits are in buf by the time the constructor reads it, since its arguments are
    // evaluated first.
    ASSERT_EQ(std::string(buf, formatInt(v, buf)), std::string(expected, r.ptr)) << v;
    // The 32-bit form (hash fields) on the same values cut to 32 bits.
    const auto v32 = static_cast<int32_t>(v);
    r = std::to_chars(expected, expected + sizeof expected, v32);
    ASSERT_EQ(std::string(buf, writeInt32Text(v32, buf)), std::string(expected, r.ptr)) << v32;
  }
  // Cutting 64-bit values down rarely hits these borders: eight to nine digits, nine to ten, and
  // the minimum, whose magnitude 2147483648 does not fit in an int32_t.
  for (int32_t v : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    999999999, 1000000000, -999999999, -1000000000, 99999999, 100000000}) {
    char buf[kNumberBufferSize];
    EXPECT_EQ(std::string(buf, writeInt32Text(v, buf)), std::to_string(v));
  }
}

// Both members are std::string and not char pointers because one of the texts contains a zero
// byte.
struct Escaped {
  std::string text;
  std::string json;
};

class QuotedText : public ::testing::TestWithParam<Escaped> {};

TEST_P(QuotedText, EscapesOnlyWhatJsonNeeds) {
  // Starting from a nonempty text shows that appendQuoted adds to the output and does not replace
  // it.
  std::string out = "x";
  appendQuoted(out, GetParam().text);
  EXPECT_EQ(out, "x" + GetParam().json);
}

// Control characters without a short form get four upper-case hex digits, while the slash and 0x7F
// pass unchanged. Malformed input yields one U+FFFD per bad byte in these rows, so ED A0 80 gives
// three. Where a literal is split before a b, that keeps the letter from being read as another hex
// digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedText,
    ::testing::Values(Escaped{"", "\"\""}, Escaped{"plain", "\"plain\""},
                      Escaped{"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
                      Escaped{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
                      Escaped{std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001F\x7f\""},
                      Escaped{"Ошибка €😀", "\"Ошибка €😀\""},
                      // Malformed bytes never reach the output as such.
                      Escaped{"a\xFF"
                              "b\xC3",
                              "\"a\xEF\xBF\xBD"
                              "b\xEF\xBF\xBD\""},
                      Escaped{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}));

// Long texts go through a block scan: every kind of byte that needs care must be found at every
// place in a block and across block ends, with the plain bytes around it kept.
TEST(WriterTest, QuotedTextFindsEscapesAtEveryOffsetOfLongTexts) {
  struct Special {
    std::string raw;
    std::string json;
  };
  // In the last row the stray lead byte D0 is followed by another lead byte. Only the stray one
  // may be replaced; swallowing the next byte with it would destroy the letter after it.
  const Special specials[] = {{"\"", "\\\""},
                              {"\\", "\\\\"},
                              {"\n", "\\n"},
                              {std::string(1, '\0'), "\\u0000"},
                              {"\x1f", "\\u001F"},
                              {"\x7f", "\x7f"},
                              {"Ж", "Ж"},
                              {"€", "€"},
                              {"😀", "😀"},
                              {"\xFF", "\xEF\xBF\xBD"},
                              {"\xD0", "\xEF\xBF\xBD"},
                              {"ЖЖ\xD0Ж", "ЖЖ\xEF\xBF\xBDЖ"}};
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVW";
  auto quoted = [](const std::string& body) {
    std::string q(1, '"');
    q += body;
    q += '"';
    return q;
  };
  for (const Special& special : specials) {
    // The plain text has 59 bytes, so the special piece takes 60 positions, from before the first
    // byte to after the last.
    for (size_t at = 0; at <= plain.size(); ++at) {
      std::string text = plain.substr(0, at) + special.raw + plain.substr(at);
      std::string out;
      appendQuoted(out, text);
      EXPECT_EQ(out, quoted(plain.substr(0, at) + special.json + plain.substr(at))) << "at " << at;
      // The same byte at the very end, where a multi-byte sequence may be cut short.
      out.clear();
      appendQuoted(out, plain.substr(0, at) + special.raw);
      EXPECT_EQ(out, quoted(plain.substr(0, at) + special.json)) << "at end " << at;
    }
    // Short texts are checked a word at a time: the byte anywhere in one.
    for (size_t length = 0; length < 16; ++length) {
      // Lengths 0 to 15 with the piece at each position cover texts shorter than a word, exactly a
      // word and a word with a remainder.
      for (size_t at = 0; at <= length; ++at) {
        std::string out;
        appendQuoted(out, plain.substr(0, at) + special.raw + plain.substr(at, length - at));
        EXPECT_EQ(out, quoted(plain.substr(0, at) + special.json + plain.substr(at, length - at)))
            << "short " << length << " at " << at;
      }
    }
  }
  // Each repetition takes 13 bytes, six two-byte letters and a blank. As 13 is odd, the letters
  // fall differently against block ends from one repetition to the next, and some are split by
  // them.
  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += "Ошибка ";
  std::string out;
  appendQuoted(out, cyrillic + "\t" + cyrillic);
  EXPECT_EQ(out, quoted(cyrillic + "\\t" + cyrillic));
}

// The smallest integer is spelled as a subtraction because 9223372036854775808 does not fit in a
// long long literal. NaN has no JSON number form and is written as a text.
TEST(WriterTest, CompactWritesEveryKindWithoutBlanks) {
  Object o{{"s", "v"},
           {"i", -9223372036854775807LL - 1},
           {"d", 2.5},
           {"t", true},
           {"f", false},
           {"n", nullptr},
           {"a", Array{1, "x", Array{}}},
           {"o", Object{}},
           {"nan", std::nan("")}};
  EXPECT_EQ(toCompact(o), R"({"s":"v","i":-9223372036854775808,"d":2.5,"t":true,"f":false,)"
                          R"("n":null,"a":[1,"x",[]],"o":{},"nan":"NaN"})");
  std::string out = "[";
  appendCompact(out, o);
  EXPECT_EQ(out.substr(0, 6), "[{\"s\":");
}

TEST(WriterTest, CompactAtAnOffsetGrowsTheBufferButNeverShrinksIt) {
  std::string buffer = "ab";
  // The result is the end position within the buffer, not the number of bytes written. What lies
  // beyond it is leftover space, so callers must cut the buffer there themselves.
  size_t end = writeCompactAt(buffer, 2, Object{{"k", "v"}});
  ASSERT_GE(buffer.size(), end);
  EXPECT_EQ(buffer.substr(0, end), R"(ab{"k":"v"})");

  std::string big(300, 'z');
  end = writeCompactAt(buffer, 0, Object{{"big", big}});
  EXPECT_EQ(buffer.substr(0, end), "{\"big\":\"" + big + "\"}");
  const size_t size = buffer.size();
  // Writing the seven bytes at offset 1 gives end 8, and the long text from before keeps the
  // buffer at its size.
  end = writeCompactAt(buffer, 1, Object{{"n", 1}});
  EXPECT_EQ(buffer.size(), size);
  EXPECT_EQ(buffer.substr(1, end - 1), R"({"n":1})");
}

// Only objects add indentation, two blanks each; arrays stay on the line and let an object open
// right after the bracket. The member z sits inside four objects and so gets eight blanks.
TEST(WriterTest, PrettyLayout) {
  Value v = parse(R"({"files":[{"section":"a","paths":["p1","p2"],"fields":{"host":"h"},
      "empty":[],"none":{},"n":null}],"list":[1,2],"nested":{"x":{"y":[{"z":1},{}]}}})");
  EXPECT_EQ(toPretty(v),
            "{\n"
            "  \"files\" : [ {\n"
            "    \"section\" : \"a\",\n"
            "    \"paths\" : [ \"p1\", \"p2\" ],\n"
            "    \"fields\" : {\n"
            "      \"host\" : \"h\"\n"
            "    },\n"
            "    \"empty\" : [ ],\n"
            "    \"none\" : { },\n"
            "    \"n\" : null\n"
            "  } ],\n"
            "  \"list\" : [ 1, 2 ],\n"
            "  \"nested\" : {\n"
            "    \"x\" : {\n"
            "      \"y\" : [ {\n"
            "        \"z\" : 1\n"
            "      }, { } ]\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(toPretty(Object{}), "{ }");
  EXPECT_EQ(toPretty(Array{}), "[ ]");
  EXPECT_EQ(toPretty(Value("x")), "\"x\"");
}

// Pieces appended to a growing text (each writer grows it only by what it writes) give exactly
// the pieces' own texts one after the other, whatever the text held before.
TEST(WriterTest, AppendedPiecesGiveExactlyTheirTexts) {
  const Value pieces[] = {Value("plain"),
                          Value("esc\"aped\n"),
                          Value(12345),
                          Value(2.5),
                          parse(R"({"a":[1,{"b":"c"}],"d":null})"),
                          Value(std::string(300, 'x'))};
  std::string text = "head", expected = "head";
  // Six pieces and three writers mean that a piece meets the same writer each time: 0 and 3
  // compact, 1 and 4 pretty, 2 and 5 quoted. Changing the number of pieces changes this pairing.
  for (int round = 0; round < 2000; ++round) {
    const Value& v = pieces[round % 6];
    switch (round % 3) {
      case 0:
        appendCompact(text, v);
        expected += toCompact(v);
        break;
      case 1:
        appendPretty(text, v);
        expected += toPretty(v);
        break;
      default:
        appendQuoted(text, v.isString() ? v.asString() : toCompact(v));
        expected += toCompact(Value(v.isString() ? v.asString() : toCompact(v)));
    }
    // Comparing sizes in each round stops at the first piece that goes wrong; the full comparison
    // is left to the end.
    ASSERT_EQ(text.size(), expected.size()) << round;
  }
  EXPECT_EQ(text, expected);
}

TEST(WriterTest, RoundTripsThroughTheReader) {
  // The document is already in the writer's own form, without blanks and with its escapes, so it
  // can be compared with the output directly. Its last number is the largest 64-bit integer and
  // would change if it passed through a double.
  const char* doc =
      R"({"a":[1,-2,3.25,"Юникод \"q\"\n",{"b":null}],"c":{"d":true},"e":9223372036854775807})";
  EXPECT_EQ(toCompact(parse(doc)), doc);
  EXPECT_EQ(toCompact(parse(toPretty(parse(doc)))), doc);
}

}  // namespace
}  // namespace zarvent::json
