/*
 * Checks how Java regular expressions are carried over to PCRE. A table of pairs feeds the static
 * translate on its own, while the other tests build pattern objects and run find and matches on
 * real subjects. Errors fall into two groups: a bad expression throws from the constructor, a
 * search that costs too much throws from find.
 */
#include "agent/server/filter/JavaPattern.h"

#include <gtest/gtest.h>

#include "agent/server/filter/FilterErrors.h"

namespace zarvent::agent::server::filter {
namespace {

struct Translation {
  const char* java;
  const char* pcre;
};

class JavaPatternTranslation : public ::testing::TestWithParam<Translation> {};

TEST_P(JavaPatternTranslation, RewritesWhatPcreLacks) {
  EXPECT_EQ(JavaPattern::translate(GetParam().java), GetParam().pcre);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JavaPatternTranslation,
    ::testing::Values(
        Translation{"^adm\\d+$", "^adm\\d+$"},
        Translation{"[\\u0410-\\u042F]", "[\\x{0410}-\\x{042F}]"},
        Translation{"\\\\u0041", "\\\\u0041"}, Translation{"\\p{Alpha}+", "[[:alpha:]]+"},
        Translation{"[\\p{Digit}x]", "[[:digit:]x]"}, Translation{"\\P{Punct}", "[[:^punct:]]"},
        Translation{"\\p{IsCyrillic}", "\\p{Cyrillic}"},
        Translation{"\\p{InCyrillic}", "[\\x{0400}-\\x{04FF}]"},
        Translation{"[\\p{InCyrillic}a]", "[\\x{0400}-\\x{04FF}a]"},
        Translation{"\\p{Lu}", "\\p{Lu}"}, Translation{"\\Q\\u0041[\\E", "\\Q\\u0041[\\E"},
        Translation{"(?iu)x", "(?i)x"}, Translation{"(?u)x", "x"}, Translation{"(?d:x)", "(?:x)"},
        Translation{"(?<name>x)(?:y)(?=z)", "(?<name>x)(?:y)(?=z)"},
        Translation{"[[:x]", "[\\[:x]"}, Translation{"[]a]", "[]a]"}));

TEST(JavaPatternTest, FindsAnywhereAndMatchesWhole) {
  JavaPattern p("ab+");
  EXPECT_TRUE(p.find("xxabbby"));
  EXPECT_FALSE(p.matches("xxabbby"));
  EXPECT_TRUE(p.matches("abbb"));
  EXPECT_FALSE(p.find("ba"));
  // Invalid UTF-8 in the subject never matches and never fails.
  EXPECT_FALSE(JavaPattern("^.$").find("\xFF"));
  EXPECT_TRUE(JavaPattern("ok").find("\xFF ok"));
}

TEST(JavaPatternTest, UnicodeAware) {
  EXPECT_TRUE(JavaPattern("^.{6}$").find("Привет"));
  EXPECT_TRUE(JavaPattern("(?i)привет").find("ПРИВЕТ"));
  // \w stays ASCII as in Java.
  EXPECT_FALSE(JavaPattern("^\\w+$").find("Привет"));
  EXPECT_TRUE(JavaPattern("^\\p{L}+$").find("Привет"));
  // "." stops at any line end, "$" also before a final one.
  EXPECT_FALSE(JavaPattern("a.b").find("a\rb"));
  EXPECT_TRUE(JavaPattern("a$").find("a\n"));
}

TEST(JavaPatternTest, RefusesInvalidExpressions) {
  EXPECT_THROW(JavaPattern("a{2,1}"), PatternSyntaxException);
  EXPECT_THROW(JavaPattern("[a"), PatternSyntaxException);
}

TEST(JavaPatternTest, StopsARunawaySearch) {
  // Thirty x and a "!" make the nested quantifiers try exponentially many splits before "$" can
  // fail, so the limit of 100000 is reached. The later "xxxx" shows that the same object still
  // works after a stopped search.
  JavaPattern p("^(x+x+)+$", 100000);
  EXPECT_THROW(p.find(std::string(30, 'x') + "!"), FilterEvaluationException);
  EXPECT_TRUE(p.find("xxxx"));
}

}  // namespace
}  // namespace zarvent::agent::server::filter
