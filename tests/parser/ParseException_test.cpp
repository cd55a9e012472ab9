/*
 * Pins the exact wording of parse error messages and how request parameters are read. A
 * ParseException is built from the last token consumed, the token sequences that could have
 * followed, and a table of printable names; its message describes the token after the consumed
 * one.
 */
#include "parser/ParseException.h"

#include <gtest/gtest.h>

#include "parser/ParserParameters.h"

namespace zarvent::parser {
namespace {

// A token's kind is its index here, so 0 is the end of input and 4 a value. Reordering the entries
// changes the expected messages below.
const std::vector<std::string> kImages = {"<EOF>", "<EOL>", "\"\\ufeff\"", "\"\\t\"", "<VALUE>"};

std::shared_ptr<Token> token(int kind, std::string image, int line, int column) {
  auto t = std::make_shared<Token>();
  t->kind = kind;
  t->image = std::move(image);
  t->beginLine = line;
  t->beginColumn = column;
  return t;
}

TEST(ParseExceptionTest, DescribesTheTokenMetAndTheOneExpected) {
  auto consumed = token(1, "\n", 3, 1);
  // The message must take text and position from this next token, hence column 5 and not 1.
  consumed->next = token(4, "abc", 3, 5);
  ParseException e(consumed, {{1}}, kImages);
  EXPECT_STREQ(e.what(),
               "Encountered \" <VALUE> \"abc \"\" at line 3, column 5.\nWas expecting:\n    <EOL> "
               "...\n    ");
  EXPECT_EQ(e.consumedToken(), consumed);
}

TEST(ParseExceptionTest, EndOfInputAndSeveralAlternatives) {
  auto consumed = token(4, "x", 1, 1);
  consumed->next = token(0, "", 2, 1);
  // A sequence that does not end in kind 0 is followed by dots, since more input could come after
  // it; the one ending in the end of input is not.
  ParseException e(consumed, {{1, 4}, {0}}, kImages);
  EXPECT_STREQ(e.what(),
               "Encountered \"<EOF>\" at line 2, column 1.\nWas expecting one of:\n"
               "    <EOL> <VALUE> ...\n    <EOF> \n    ");
}

TEST(ParseExceptionTest, EscapesImages) {
  EXPECT_EQ(ParseException::add_escapes("a\tb\"c'\\\b\f\n\r"), "a\\tb\\\"c\\'\\\\\\b\\f\\n\\r");
  EXPECT_EQ(ParseException::add_escapes("\xC3\xA9"), "\\u00e9");
  EXPECT_EQ(ParseException::add_escapes(std::string("\0\x7F", 2)), "\\u0000\\u007f");
  // A character beyond 16 bits is escaped as its two UTF-16 surrogates.
  EXPECT_EQ(ParseException::add_escapes("\xF0\x9F\x98\x80"), "\\ud83d\\ude00");
}

TEST(ParseExceptionTest, MessageOrNull) {
  EXPECT_STREQ(ParseException("wrong comma appearing").what(), "wrong comma appearing");
  ParseException bare;
  EXPECT_FALSE(bare.hasMessage());
  EXPECT_STREQ(bare.what(), "null");
}

TEST(ParserParametersTest, RequestValues) {
  // A length of -1 selects the default of 32768, and anything lower, as in the last check, is
  // refused.
  EXPECT_EQ(ParserParameters().maxTokenLength, 32768);
  EXPECT_EQ(ParserParameters("", "logs/parser-errors", -1, 0, true).maxTokenLength, 32768);
  const ParserParameters p(" a , b ,c,, ", "logs/parser-errors", 100, 5, true);
  EXPECT_EQ(p.maxTokenLength, 100);
  EXPECT_EQ(p.delay, 5);
  // Names are trimmed and empty ones dropped, so the doubled and trailing commas add nothing.
  EXPECT_EQ(p.excludeData, (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p.parserErrorLog, "logs/parser-errors");
  EXPECT_THROW(ParserParameters("", "x", -2, 0, true), std::invalid_argument);
}

}  // namespace
}  // namespace zarvent::parser
