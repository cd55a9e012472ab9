/*
 * Tests the leaf filter that compares one property of a JSON record with a pattern. A leaf is
 * built from JSON text, where the operation is typed by its pattern and bad members, numbers or
 * expressions are refused; accept then follows the property path into the record and answers true
 * or false, or throws. Tables of cases drive the evaluation, typing and refusal tests, and single
 * tests cover member reading, copying, path splitting, operation texts and the printed form.
 */
#include "agent/server/filter/FilterValue.h"

#include <gtest/gtest.h>

#include "json/Reader.h"

namespace zarvent::agent::server::filter {
namespace {

json::Object record(const char* text) { return json::parse(text).asObject(); }

// Outcome of one evaluation: "true", "false", or the failure's message.
std::string outcome(const Filter& f, const char* rec) {
  // Putting answers and failures into one string lets a table row expect any of them. The record
  // is parsed inside the try as well, so a mistake in a row's record text would also show up as a
  // fail outcome.
  try {
    return f.accept(record(rec)) ? "true" : "false";
  } catch (const std::exception& e) {
    return std::string("fail: ") + e.what();
  }
}

struct Evaluation {
  const char* filter;
  const char* record;
  const char* expected;
};

class LeafEvaluation : public ::testing::TestWithParam<Evaluation> {};

TEST_P(LeafEvaluation, AnswersAsSpecified) {
  const auto& c = GetParam();
  // The pattern is typed and checked here, once per leaf, while the record's value is converted on
  // evaluation. A bad pattern would therefore throw at this line and end the case, whereas a bad
  // record value becomes a fail outcome.
  FilterPtr f = Filter::fromJson(c.filter);
  ASSERT_TRUE(f);
  // An expectation ending in "*" is a prefix of the message.
  auto matches = [&](const std::string& got) {
    // The prefix form serves messages that hold a class name and an @, since what follows the @ is
    // not written out in the table. rfind with position 0 can match only at the start, so it tests
    // a prefix without searching the whole text.
    std::string want = c.expected;
    if (!want.empty() && want.back() == '*')
      return got.rfind(want.substr(0, want.size() - 1), 0) == 0;
    return got == want;
  };
  std::string got = outcome(*f, c.record);
  EXPECT_TRUE(matches(got)) << c.filter << " on " << c.record << "\n got: " << got;
  // Every filter the agent evaluates is a copy; a copy must answer the same.
  got = outcome(*f->copy(), c.record);
  EXPECT_TRUE(matches(got)) << "copy of " << c.filter << "\n got: " << got;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LeafEvaluation,
    ::testing::Values(
        // typed text equality
        Evaluation{R"({"property":"event","operation":"=","pattern":"EXCP"})",
                   R"({"event":"EXCP"})", "true"},
        Evaluation{R"({"property":"event","operation":"=","pattern":"EXCP"})",
                   R"({"event":"excp"})", "false"},
        // integer typing
        Evaluation{R"({"property":"duration","operation":">","pattern":"1000"})",
                   R"({"duration":"1500"})", "true"},
        Evaluation{R"({"property":"duration","operation":">","pattern":"1000"})",
                   R"({"duration":"999"})", "false"},
        Evaluation{R"({"property":"duration","operation":">","pattern":"1000"})",
                   R"({"duration":"1500.5"})", "fail: For input string: \"1500.5\""},
        Evaluation{R"({"property":"duration","operation":">","pattern":"1000"})",
                   R"({"duration":1500})", "true"},
        Evaluation{R"({"property":"d","operation":"l<=","pattern":"-5"})",
                   R"({"d":"-9223372036854775808"})", "true"},
        Evaluation{R"({"property":"d","operation":"l=","pattern":"1"})", R"({"d":"+1"})", "true"},
        Evaluation{R"({"property":"d","operation":"l=","pattern":"1"})", R"({"d":" 1"})",
                   "fail: For input string: \" 1\""},
        Evaluation{R"({"property":"d","operation":"l=","pattern":"1"})",
                   R"({"d":"9223372036854775808"})",
                   "fail: For input string: \"9223372036854775808\""},
        // floating typing
        Evaluation{R"({"property":"duration","operation":">","pattern":"1000.5"})",
                   R"({"duration":"1500"})", "true"},
        Evaluation{R"({"property":"duration","operation":">","pattern":" 5"})",
                   R"({"duration":"6"})", "true"},
        Evaluation{R"({"property":"x","operation":"d=","pattern":"2.5"})", R"({"x":" 2.5e0d "})",
                   "true"},
        Evaluation{R"({"property":"x","operation":"d=","pattern":"2.5"})", R"({"x":"0x1.4p1"})",
                   "true"},
        Evaluation{R"({"property":"x","operation":"d<","pattern":"0"})", R"({"x":"-Infinity"})",
                   "true"},
        Evaluation{R"({"property":"x","operation":"d=","pattern":"0"})", R"({"x":"-0.0"})", "true"},
        Evaluation{R"({"property":"x","operation":"d=","pattern":"1"})", R"({"x":" abc "})",
                   "fail: For input string: \"abc\""},
        Evaluation{R"({"property":"x","operation":"d=","pattern":"1"})", R"({"x":"   "})",
                   "fail: empty String"},
        Evaluation{R"({"property":"x","operation":"d=","pattern":"1"})", R"({"x":"1e"})",
                   "fail: For input string: \"1e\""},
        Evaluation{R"({"property":"x","operation":"d=","pattern":"1"})", R"({"x":"inf"})",
                   "fail: For input string: \"inf\""},
        Evaluation{R"({"property":"x","operation":"=","pattern":"NaN"})", R"({"x":"1"})", "false"},
        Evaluation{R"({"property":"x","operation":"=","pattern":"NaN"})", R"({"x":"NaN"})",
                   "false"},
        Evaluation{R"({"property":"x","operation":"=","pattern":"NaN"})", R"({"x":"a"})",
                   "fail: For input string: \"a\""},
        // unknown operation text is a like test
        Evaluation{R"({"property":"x","operation":"equal","pattern":"a"})", R"({"x":"bab"})",
                   "true"},
        Evaluation{R"({"property":"x","operation":"LIKE","pattern":"a"})", R"({"x":"b"})", "false"},
        // like
        Evaluation{R"({"property":"Usr","operation":"like","pattern":"^adm"})",
                   R"({"Usr":"admin"})", "true"},
        Evaluation{R"({"property":"Usr","operation":"like","pattern":"^adm"})",
                   R"({"Usr":"sysadm"})", "false"},
        Evaluation{R"({"property":"Usr","pattern":"adm"})", R"({"Usr":"sysadm"})", "true"},
        Evaluation{R"({"property":"x","operation":"like","pattern":""})", R"({"x":""})", "false"},
        Evaluation{R"({"property":"x","operation":"like","pattern":"^a.c$"})", R"({"x":"a\nc"})",
                   "false"},
        Evaluation{R"({"property":"x","operation":"like","pattern":"^Ошибка\\s+\\d+"})",
                   R"({"x":"Ошибка 42"})", "true"},
        Evaluation{R"({"property":"x","operation":"like","pattern":"[\\u0400-\\u04FF]+"})",
                   R"({"x":"ab"})", "false"},
        Evaluation{R"({"property":"x","operation":"like","pattern":"\\p{InCyrillic}"})",
                   R"({"x":"aЖ"})", "true"},
        Evaluation{R"({"property":"x","operation":"like","pattern":"^\\p{Alpha}+$"})",
                   R"({"x":"abc"})", "true"},
        Evaluation{R"({"property":"x","operation":"like","pattern":"(?iu)^ERR"})", R"({"x":"err"})",
                   "true"},
        // contains, empty, filled
        Evaluation{R"({"property":"x","operation":"contains","pattern":""})", R"({"x":"q"})",
                   "true"},
        Evaluation{R"({"property":"x","operation":"contains","pattern":""})", R"({"x":""})",
                   "false"},
        Evaluation{R"({"property":"x","operation":"contains","pattern":"Lock"})",
                   R"({"x":"TLock wait"})", "true"},
        Evaluation{R"({"property":"x","operation":"contains","pattern":"lock"})",
                   R"({"x":"TLock"})", "false"},
        Evaluation{R"({"property":"x","operation":"empty","pattern":""})", R"({})", "true"},
        Evaluation{R"({"property":"x","operation":"empty","pattern":""})", R"({"x":""})", "true"},
        Evaluation{R"({"property":"x","operation":"empty","pattern":""})", R"({"x":"1"})", "false"},
        Evaluation{R"({"property":"x","operation":"empty","pattern":"","negate":true})",
                   R"({"x":"1"})", "true"},
        Evaluation{R"({"property":"x","operation":"empty","pattern":"","negate":true})", R"({})",
                   "true"},
        Evaluation{R"({"property":"x","operation":"empty","pattern":"","negate":true})",
                   R"({"x":""})", "true"},
        Evaluation{R"({"property":"x","operation":"empty","pattern":"","if-not-exists":"false"})",
                   R"({})", "false"},
        Evaluation{R"({"property":"x","operation":"filled","pattern":"","if-not-exists":"true"})",
                   R"({})", "true"},
        Evaluation{R"({"property":"x","operation":"filled","pattern":"","if-not-exists":"true"})",
                   R"({"x":""})", "false"},
        Evaluation{R"({"property":"x","operation":"filled","pattern":""})", R"({"x":"a"})", "true"},
        // text order
        Evaluation{R"({"property":"x","operation":"s=","pattern":""})", R"({"x":""})", "false"},
        Evaluation{R"({"property":"a","operation":"s>","pattern":"b"})", R"({"a":"c"})", "true"},
        Evaluation{R"({"property":"a","operation":"s>","pattern":"b"})", R"({"a":"ba"})", "true"},
        Evaluation{R"({"property":"a","operation":"s>","pattern":"b"})", R"({"a":"a"})", "false"},
        Evaluation{R"({"property":"a","operation":"s>","pattern":"b"})", R"({"a":"b"})", "false"},
        Evaluation{R"({"property":"a","operation":"s>=","pattern":"b"})", R"({"a":"b"})", "true"},
        Evaluation{R"({"property":"a","operation":"s<","pattern":"b"})", R"({"a":"B"})", "true"},
        Evaluation{R"({"property":"a","operation":"s<=","pattern":"b"})", R"({"a":"c"})", "false"},
        // by UTF-16 units: U+FF61 sorts after U+1F600 (a surrogate pair)
        Evaluation{R"({"property":"a","operation":"s>","pattern":"😀"})", R"({"a":"｡"})", "true"},
        Evaluation{R"({"property":"a","operation":"s<","pattern":"я"})", R"({"a":"а"})", "true"},
        // negate, absent
        Evaluation{R"({"property":"a","operation":"s=","pattern":"x","negate":"TRUE"})",
                   R"({"a":"y"})", "true"},
        Evaluation{R"({"property":"a","operation":"s=","pattern":"x","negate":"TRUE"})", R"({})",
                   "false"},
        Evaluation{R"({"property":"a","operation":"s=","pattern":"x","negate":"yes"})",
                   R"({"a":"y"})", "false"},
        Evaluation{R"({"property":"a","operation":"s=","pattern":"x","if-not-exists":true})",
                   R"({"a":null})", "true"},
        // numbers and other kinds by their text
        Evaluation{R"({"property":"n","operation":"s=","pattern":"2.5"})", R"({"n":2.5})", "true"},
        Evaluation{R"({"property":"n","operation":"s=","pattern":"true"})", R"({"n":true})",
                   "true"},
        Evaluation{R"({"property":"n","operation":"=","pattern":10})", R"({"n":"10"})", "true"},
        Evaluation{R"({"property":"n","operation":"=","pattern":2.50})", R"({"n":"2.5"})",
                   "true"}));

// Dots and blanks separate names, and brackets pick from a list. A step that does not fit the
// data, such as a name on a text, .* on a list, [*] on an object or an index past the end, counts
// as absent and gives if-not-exists; index -1 throws instead. A bracket without a number, [x] or
// [], means element 0. With * all values must pass, with ? one is enough, but * over an empty list
// or object answers if-not-exists. In locks[?].keys[?] with k3, the first lock offers k1, the
// second k2 and then k3, which passes.
INSTANTIATE_TEST_SUITE_P(
    Paths, LeafEvaluation,
    ::testing::Values(
        Evaluation{R"({"property":"props.user","operation":"s=","pattern":"bob"})",
                   R"({"props":{"user":"bob"}})", "true"},
        Evaluation{R"({"property":"props.user","operation":"s=","pattern":"bob"})",
                   R"({"props":"bob"})", "false"},
        Evaluation{
            R"({"property":"props.user","operation":"s=","pattern":"bob","if-not-exists":true})",
            R"({"props":"bob"})", "true"},
        Evaluation{
            R"({"property":"props.user","operation":"s=","pattern":"bob","if-not-exists":true})",
            R"({"props":{}})", "true"},
        Evaluation{R"({"property":"list[1]","pattern":"b","operation":"s="})",
                   R"({"list":["a","b"]})", "true"},
        Evaluation{R"({"property":"list[1]","pattern":"b","operation":"s=","if-not-exists":true})",
                   R"({"list":["a"]})", "true"},
        Evaluation{R"({"property":"list[-1]","pattern":"b","operation":"s="})",
                   R"({"list":["a","b"]})", "fail: Index -1 out of bounds for length 2"},
        Evaluation{R"({"property":"list[x]","pattern":"a","operation":"s="})",
                   R"({"list":["a","b"]})", "true"},
        Evaluation{R"({"property":"list[]","pattern":"a","operation":"s="})",
                   R"({"list":["a","b"]})", "true"},
        // a null element is an empty text: empty answers true, the empty-text rule does not apply
        Evaluation{
            R"({"property":"list[0]","pattern":"","operation":"empty","if-not-exists":false})",
            R"({"list":[null]})", "true"},
        Evaluation{R"({"property":"list[*]","operation":"s=","pattern":"b"})",
                   R"({"list":["b","b"]})", "true"},
        Evaluation{R"({"property":"list[*]","operation":"s=","pattern":"b"})",
                   R"({"list":["a","b"]})", "false"},
        Evaluation{R"({"property":"list[*]","operation":"s=","pattern":"b","if-not-exists":true})",
                   R"({"list":[]})", "true"},
        Evaluation{R"({"property":"list[*]","operation":"s=","pattern":"b"})", R"({"list":[]})",
                   "false"},
        Evaluation{R"({"property":"list[?]","operation":"s=","pattern":"b"})",
                   R"({"list":["a","b"]})", "true"},
        Evaluation{R"({"property":"list[?]","operation":"s=","pattern":"c"})",
                   R"({"list":["a","b"]})", "false"},
        Evaluation{R"({"property":"list.*","pattern":"b","operation":"s=","if-not-exists":true})",
                   R"({"list":["b"]})", "true"},
        Evaluation{R"({"property":"list.*","pattern":"b","operation":"s="})", R"({"list":["b"]})",
                   "false"},
        Evaluation{R"({"property":"m[*]","pattern":"b","operation":"s=","if-not-exists":true})",
                   R"({"m":{"k":"b"}})", "true"},
        Evaluation{R"({"property":"*","operation":"s=","pattern":"1"})", R"({"a":"1","b":"1"})",
                   "true"},
        Evaluation{R"({"property":"*","operation":"s=","pattern":"1","if-not-exists":true})",
                   R"({})", "true"},
        Evaluation{R"({"property":"*","operation":"s=","pattern":"1"})", R"({"a":"1","b":"2"})",
                   "false"},
        Evaluation{R"({"property":"?","operation":"s=","pattern":"1"})", R"({"a":"2","b":"1"})",
                   "true"},
        // a null value under "*" is tested as the text "null"
        Evaluation{R"({"property":"*","operation":"s=","pattern":"null"})", R"({"a":null})",
                   "true"},
        // all-of stops at the first false, so a later failing value is never read
        Evaluation{R"({"property":"*","operation":"l=","pattern":"1"})", R"({"a":"2","b":"x"})",
                   "false"},
        Evaluation{R"({"property":"*","operation":"l=","pattern":"1"})", R"({"a":"x","b":"2"})",
                   "fail: For input string: \"x\""},
        Evaluation{R"({"property":"locks[0].space","operation":"s=","pattern":"T1"})",
                   R"({"locks":[{"space":"T1"},{"space":"T2"}]})", "true"},
        Evaluation{R"({"property":"locks[*].space","operation":"like","pattern":"^T"})",
                   R"({"locks":[{"space":"T1"},{"space":"T2"}]})", "true"},
        Evaluation{R"({"property":"locks[?].keys[?]","operation":"s=","pattern":"k3"})",
                   R"({"locks":[{"keys":["k1"]},{"keys":["k2","k3"]}]})", "true"},
        Evaluation{
            R"({"property":"a.b.c","operation":"s=","pattern":"x","negate":true,"if-not-exists":false})",
            R"({"a":{"b":{"c":"y"}}})", "true"},
        Evaluation{R"({"property":"a..b","operation":"s=","pattern":"x"})", R"({"a":{"b":"x"}})",
                   "true"},
        Evaluation{R"({"property":"a b","operation":"s=","pattern":"x"})", R"({"a":{"b":"x"}})",
                   "true"},
        Evaluation{R"({"pattern":"x"})", R"({"x":"x"})",
                   "fail: The filter com.zarvent.agent.server.filter.FilterValue@*"},
        Evaluation{R"({"property":"","pattern":"x"})", R"({"x":"x"})",
                   "fail: The filter com.zarvent.agent.server.filter.FilterValue@*"},
        Evaluation{R"({"property":null,"pattern":"x"})", R"({"null":"x"})",
                   "fail: The filter com.zarvent.agent.server.filter.FilterValue@*"}));

TEST(FilterValueTest, EvaluationFailuresNameTheFilter) {
  // A leaf without a property can be built; the failure comes only when a record is tested.
  FilterPtr f = Filter::fromJson(R"({"pattern":"x"})");
  EXPECT_NE(outcome(*f, "{}").find("has no property to test"), std::string::npos);
}

struct Typing {
  const char* filter;
  const char* operation;  // after typing
};

class LeafTyping : public ::testing::TestWithParam<Typing> {};

TEST_P(LeafTyping, TypesTheOperationByThePattern) {
  // fromJson hands back the base type; the cast gives access to getOperation and yields null for
  // another kind of filter, which the assert catches.
  auto f = std::dynamic_pointer_cast<const FilterValue>(Filter::fromJson(GetParam().filter));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->getOperation(), GetParam().operation) << GetParam().filter;
}

// A plain or n operation takes its type from the pattern. A whole number in 64 bits gives l, so =
// with 5 becomes l=; a text that reads only as a floating number gives d, as with 5.5, 1e3, NaN, a
// blank before the 5, or 99999999999999999999, which is too large for 64 bits. Other patterns give
// s for a plain operation but d for an n one, so n= with abc is d=. Operations that carry a type,
// such as d= or s<, keep it. An operation with a blank before it is unknown and becomes like.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeafTyping,
    ::testing::Values(Typing{R"({"operation":"=","pattern":"EXCP"})", "s="},
                      Typing{R"({"operation":"=","pattern":"5"})", "l="},
                      Typing{R"({"operation":"<","pattern":"-5"})", "l<"},
                      Typing{R"({"operation":"<=","pattern":"5.5"})", "d<="},
                      Typing{R"({"operation":">","pattern":" 5"})", "d>"},
                      Typing{R"({"operation":">=","pattern":"1e3"})", "d>="},
                      Typing{R"({"operation":">=","pattern":"x"})", "s>="},
                      Typing{R"({"operation":"=","pattern":"NaN"})", "d="},
                      Typing{R"({"operation":"=","pattern":"99999999999999999999"})", "d="},
                      Typing{R"({"operation":"n=","pattern":"abc"})", "d="},
                      Typing{R"({"operation":"n>","pattern":"3"})", "l>"},
                      Typing{R"({"operation":"n>=","pattern":"3.1"})", "d>="},
                      Typing{R"({"operation":"n<","pattern":""})", "d<"},
                      Typing{R"({"operation":"n<=","pattern":"-1"})", "l<="},
                      Typing{R"({"operation":"d=","pattern":"5"})", "d="},
                      Typing{R"({"operation":"l>=","pattern":"5"})", "l>="},
                      Typing{R"({"operation":"like","pattern":"5"})", "like"},
                      Typing{R"({"operation":"contains","pattern":"5"})", "contains"},
                      Typing{R"({"operation":"s<","pattern":"5"})", "s<"},
                      Typing{R"({"operation":" =","pattern":"5"})", "like"},
                      Typing{R"({"pattern":10,"operation":"="})", "l="},
                      Typing{R"({"pattern":2.50,"operation":"="})", "d="}));

TEST(FilterValueTest, ReadsMemberValuesAsText) {
  auto leaf = [](const char* text) {
    return std::dynamic_pointer_cast<const FilterValue>(Filter::fromJson(text));
  };
  // A number goes through its value and not its spelling, so 2.50 loses its last zero and 1e7
  // comes out as 1.0E7.
  EXPECT_EQ(leaf(R"({"pattern":2.50})")->getPattern(), "2.5");
  EXPECT_EQ(leaf(R"({"pattern":1e7})")->getPattern(), "1.0E7");
  EXPECT_EQ(leaf(R"({"pattern":-12})")->getPattern(), "-12");
  // Null is read as the four-letter text null for the pattern, whereas a null property, checked at
  // the end of this test, leaves the property unset.
  EXPECT_EQ(leaf(R"({"pattern":null})")->getPattern(), "null");
  EXPECT_EQ(leaf(R"({"pattern":true})")->getPattern(), "true");
  EXPECT_EQ(leaf(R"({"pattern":"x","property":5})")->getProperty(), "5");
  // The pattern's number is worked out when the leaf is built and can be read without a record.
  EXPECT_DOUBLE_EQ(leaf(R"({"operation":"d=","pattern":"5"})")->getDoubleValue(), 5.0);
  EXPECT_EQ(leaf(R"({"operation":"l=","pattern":"-7"})")->getLongValue(), -7);
  // Case does not matter for the text true, and the text 1 counts as false.
  EXPECT_TRUE(leaf(R"({"pattern":"x","negate":"True"})")->isNegate());
  EXPECT_FALSE(leaf(R"({"pattern":"x","negate":"1"})")->isNegate());
  // With empty, an absent property passes by default. An explicit null counts as false and so
  // overrides that default, while filled starts out false.
  EXPECT_TRUE(leaf(R"({"pattern":"x","operation":"empty"})")->isIfPropertyNotExists());
  EXPECT_FALSE(
      leaf(R"({"pattern":"x","operation":"empty","if-not-exists":null})")->isIfPropertyNotExists());
  EXPECT_FALSE(leaf(R"({"pattern":"x","operation":"filled"})")->isIfPropertyNotExists());
  EXPECT_FALSE(leaf(R"({"pattern":"x","property":null})")->getProperty().has_value());
}

struct BuildFailure {
  const char* filter;
  const char* message;
};

class LeafBuildFailure : public ::testing::TestWithParam<BuildFailure> {};

TEST_P(LeafBuildFailure, RefusesWithTheExactMessage) {
  try {
    Filter::fromJson(GetParam().filter);
    FAIL() << "built: " << GetParam().filter;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message) << GetParam().filter;
  }
}

// An unknown member is refused by name, even when the name is empty, which leaves just a blank
// before the words not supported. Pattern differs from pattern by case and is unknown too. An l
// operation wants the pattern as an exact integer, so the 5 with a blank before it fails. A d
// operation trims first, which is why the message for abc shows it without its blanks and a
// pattern of blanks is reported as an empty String.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeafBuildFailure,
    ::testing::Values(
        BuildFailure{R"({"pattern":"1","and":[]})", "and not supported"},
        BuildFailure{R"({"property":"a","pattern":"x","foo":1})", "foo not supported"},
        BuildFailure{R"({"property":"a","pattern":"x","Pattern":"y"})", "Pattern not supported"},
        BuildFailure{R"({"pattern":"x","":1})", " not supported"},
        BuildFailure{R"({"operation":"l=","pattern":"1.5"})", "For input string: \"1.5\""},
        BuildFailure{R"({"operation":"l<","pattern":" 5"})", "For input string: \" 5\""},
        BuildFailure{R"({"operation":"l<","pattern":""})", "For input string: \"\""},
        BuildFailure{R"({"operation":"d=","pattern":" abc "})", "For input string: \"abc\""},
        BuildFailure{R"({"operation":"d=","pattern":"  "})", "empty String"},
        BuildFailure{R"({"operation":"d>","pattern":""})", "empty String"}));

TEST(FilterValueTest, AnInvalidLikeExpressionIsRefusedWithTheEnginesError) {
  try {
    // The expression is compiled when the leaf is built, so it fails here and not on the first
    // record.
    Filter::fromJson(R"({"property":"a","pattern":"(unclosed"})");
    FAIL();
  } catch (const PatternSyntaxException& e) {
    EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos)
        << e.what();
  }
}

TEST(FilterValueTest, NumericLeafWithNonNumericPatternFailsOnceCopied) {
  // The n= leaf is typed d=, but its pattern gives no number and none is demanded at this point.
  // The leaf then compares with 0, which is why the value 0 passes.
  FilterPtr f = Filter::fromJson(R"({"property":"x","operation":"n=","pattern":"abc"})");
  EXPECT_EQ(outcome(*f, R"({"x":"0"})"), "true");
  try {
    // Copying demands a number of the pattern, as building a leaf with d= does, so abc is refused
    // now.
    f->copy();
    FAIL();
  } catch (const NumberFormatException& e) {
    EXPECT_STREQ(e.what(), "For input string: \"abc\"");
  }
}

TEST(FilterValueTest, ARunawayLikeExpressionFailsTheRecordInsteadOfHanging) {
  // Nested repeats let the engine split a run of the same letter in a great many ways: 40 letters
  // can be cut into groups in 2 to the power 39 ways.
  FilterPtr f = Filter::fromJson(R"({"property":"x","operation":"like","pattern":"^(a+)+$"})");
  std::string value(40, 'a');
  // The closing ! rules out a match, so the engine would have to try the splits before giving up;
  // a plain run of the letter matches at the first attempt.
  value += "!";
  json::Object rec{{"x", value}};
  try {
    f->accept(rec);
    FAIL() << "no failure";
  } catch (const FilterEvaluationException& e) {
    // Reaching the engine's limit must surface as an evaluation failure and not as a plain false,
    // which would look like a record that does not match.
    EXPECT_NE(std::string(e.what()).find("match limit"), std::string::npos) << e.what();
  }
  // The leaf is unchanged: the next record is evaluated afresh.
  EXPECT_TRUE(f->accept(json::Object{{"x", "aaa"}}));
}

TEST(FilterValueTest, SplitsPropertyPaths) {
  using Part = FilterValue::PropertyPart;
  // Writes each part as its name, in square brackets when it came from an array step, then * for
  // all or ? for any, then a bar and the index. So a[*] gives [*]*|0 for its second part, where
  // the first star is the name and the second the flag.
  auto names = [](const char* path) {
    std::string s;
    for (const Part& p : FilterValue::splitProperty(path))
      s += (p.forArray ? "[" + p.name + "]" : p.name) + (p.isAll ? "*" : "") +
           (p.isAny ? "?" : "") + "|" + std::to_string(p.asInt) + " ";
    return s;
  };
  EXPECT_EQ(names("props.user"), "props|0 user|0 ");
  EXPECT_EQ(names("locks[0].space"), "locks|0 [0]|0 space|0 ");
  EXPECT_EQ(names("*.Usr"), "**|0 Usr|0 ");
  EXPECT_EQ(names("a[*]"), "a|0 [*]*|0 ");
  EXPECT_EQ(names("a[?]"), "a|0 [?]?|0 ");
  // Outside brackets, two separators in a row or one at the start yield no empty part, and a blank
  // separates like a dot.
  EXPECT_EQ(names("a..b"), "a|0 b|0 ");
  EXPECT_EQ(names("a b"), "a|0 b|0 ");
  // Without its closing bracket the step stays a plain name, yet the name is still read as a
  // number, so the index is 1.
  EXPECT_EQ(names("a[1"), "a|0 1|1 ");
  EXPECT_EQ(names("a[-3]"), "a|0 [-3]|-3 ");
  // A number too large for an int gives index 0, the same as an empty bracket.
  EXPECT_EQ(names("a[99999999999]"), "a|0 [99999999999]|0 ");
  EXPECT_EQ(names("a[]"), "a|0 []|0 ");
  EXPECT_EQ(names("x.[2]"), "x|0 [2]|2 ");
  EXPECT_EQ(names(""), "");
  EXPECT_EQ(names("."), "");
  EXPECT_EQ(names("]a"), "a|0 ");
}

TEST(FilterValueTest, OperationTexts) {
  using Op = FilterValue::Operation;
  EXPECT_EQ(FilterValue::operationFromString("="), Op::EQUALS);
  EXPECT_EQ(FilterValue::operationFromString("l<="), Op::L_LESSER_EQUALS);
  EXPECT_EQ(FilterValue::operationFromString("n>="), Op::N_GREATER_EQUALS);
  EXPECT_EQ(FilterValue::operationFromString("filled"), Op::S_FILLED);
  // Operation texts are compared by case, so LIKE is not known as such; unknown texts, the empty
  // one included, fall back to S_LIKE.
  EXPECT_EQ(FilterValue::operationFromString("LIKE"), Op::S_LIKE);
  EXPECT_EQ(FilterValue::operationFromString(""), Op::S_LIKE);
  // Runs over the enumerators by number, from 0 to L_LESSER_EQUALS. The enum has to stay free of
  // gaps in that range, and an operation added after that one would not be covered.
  for (int i = 0; i <= static_cast<int>(Op::L_LESSER_EQUALS); ++i) {
    auto op = static_cast<Op>(i);
    // Because unknown texts become S_LIKE, an operation whose text is not recognised would come
    // back as S_LIKE and fail here, unless it is S_LIKE itself.
    EXPECT_EQ(FilterValue::operationFromString(FilterValue::operationToString(op)), op);
  }
}

TEST(FilterValueTest, ToStringShowsTheLeaf) {
  FilterPtr like = Filter::fromJson(R"({"property":"p","pattern":"^a"})");
  std::string s = like->toString();
  // Only the part up to the @ is checked at the start; the text between it and the member list is
  // left open.
  EXPECT_EQ(s.rfind("com.zarvent.agent.server.filter.FilterValue@", 0), 0u) << s;
  EXPECT_NE(s.find("[property=p,negate=false,operation=like,pattern=^a,if-not-exists=false]"),
            std::string::npos)
      << s;
  FilterPtr eq = Filter::fromJson(R"({"pattern":"a","operation":"s="})");
  // For s= the pattern prints as <null> although it was given, while the like leaf above prints
  // its own; the property is <null> because none was given.
  EXPECT_NE(eq->toString().find("[property=<null>,negate=false,operation=s=,pattern=<null>,"),
            std::string::npos);
}

}  // namespace
}  // namespace zarvent::agent::server::filter
