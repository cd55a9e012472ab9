// The text conversions of the SQL layer: exact decimals, date-and-time texts, password masking
// and Base64, each as a table of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sql/DecimalText.h"
#include "sql/PasswordText.h"
#include "sql/SqlValue.h"
#include "sql/TimestampText.h"

namespace zarvent::sql {
namespace {

// The scale is kept, and an exponent appears once the first significant digit lies beyond the
// sixth decimal place. So 0.0000010 (10 at scale 7, exponent 1 - 7 = -6) stays plain, while
// 0.00000010 (10 at scale 8, exponent -7) becomes 1.0E-7. A zero follows the same rule by its
// scale: 0.00 stays, eight decimals give 0E-8.
TEST(DecimalText, ScientificStringOfPlainDigits) {
  struct Case {
    const char* plain;
    const char* expected;
  } cases[] = {
      {"1.50", "1.50"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1E-7"},
      {"-0.00000012", "-1.2E-7"},
      {"0.00000000", "0E-8"},
      {"0", "0"},
      {"-0", "0"},
      {"0.00", "0.00"},
      {"123", "123"},
      {"-123.4500", "-123.4500"},
      {"007.5", "7.5"},
      {"+2", "2"},
      {"0.0000010", "0.0000010"},
      {"0.00000010", "1.0E-7"},
      {"12345678901234567890.123456789", "12345678901234567890.123456789"},
      {"-0.1", "-0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(toScientificString(c.plain), c.expected) << c.plain;
  // Only plain digits are accepted: text already in exponent form is refused, as are empty text
  // and leading spaces.
  for (const char* bad : {"", "-", "1.2.3", "1e5", "abc", " 1"})
    EXPECT_THROW(toScientificString(bad), std::invalid_argument) << bad;
}

// TZ belongs to the whole process, so the fixture puts it back after each test; otherwise later
// tests would run in the zone chosen here.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // An unset TZ is kept apart from an empty one, since restoring the two takes different calls.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // tzset makes the C library take up the new value at once.
  static void use(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  std::optional<std::string> saved_;
};

// Text with an offset must not depend on the local zone; text without one is read in it. For
// example 03:04:05-03:30 is 06:34:05 UTC, and 12:00 local in June 2024 is 06:15 UTC. Offsets may
// carry seconds: 03:04:05+02:30:17 is 00:33:48 UTC. Half a second before the epoch gives -500, so
// fractions count forward even in negative times.
TEST_F(LocalZone, TimestampTextToMillis) {
  use("Asia/Kathmandu");  // +05:45 since 1986, +05:30 before
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {
      {"1970-01-01 00:00:00+00", 0},
      {"1970-01-01 00:00:00.999999+00", 999},
      {"2024-01-02 03:04:05.123+05:30", 1704144845123},
      {"2024-01-02 03:04:05+02:30:17", 1704155628000},
      {"2024-01-02 03:04:05-03:30", 1704177245000},
      {"2024-01-02T03:04:05Z", 1704164645000},
      {"1969-12-31 23:59:59.5+00", -500},
      {"1900-03-01 00:00:00+00", -2203891200000},
      {"0001-01-01 00:00:00+00", -62135596800000},
      {"0001-01-01 00:00:00+00 BC", -62167219200000},  // the year 0
      {"10000-01-01 00:00:00+00", 253402300800000},
      {"2024-06-01 12:00:00", 1717222500000},  // local wall clock, +05:45
      {"1980-06-01 12:00:00", 328689000000},   // local wall clock, +05:30
  };
  for (const Case& c : cases) {
    auto clock = parseWallClock(c.text);
    // Ends the test on an empty result, which the next line would otherwise dereference.
    ASSERT_TRUE(clock) << c.text;
    EXPECT_EQ(toEpochMillis(*clock), c.ms) << c.text;
  }
  // Unparsable text gives an empty result and no exception: infinities, month 13, a one-digit
  // hour, a two-digit year, an unknown zone and a point without digits.
  for (const char* bad : {"infinity", "-infinity", "2024-13-01", "2024-01-01 1:00:00", "24-01-01",
                          "2024-01-01 00:00:00 XX", "2024-01-01 00:00:00."})
    EXPECT_FALSE(parseWallClock(bad)) << bad;
}

// Digits past the third are dropped, not rounded: .000999 leaves no fraction at all, not .001.
// Text that is not a time comes back unchanged.
TEST(TimestampText, TimeFractionIsCutToMillisWithoutTrailingZeros) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {{"12:34:56", "12:34:56"},        {"12:34:56.000000", "12:34:56"},
               {"12:34:56.500", "12:34:56.5"},  {"12:34:56.123456", "12:34:56.123"},
               {"12:34:56.000999", "12:34:56"}, {"24:00:00", "24:00:00"},
               {"allballs", "allballs"}};
  for (const Case& c : cases) EXPECT_EQ(trimTimeFraction(c.text), c.expected) << c.text;
}

// Keys match in any letter case and keep their spelling. The mask has a fixed length, so it does
// not show how long the password was. In braces a semicolon belongs to the value and }} stands for
// one brace, so {a;b}}c} is masked whole; an unclosed brace masks to the end. An empty password
// stays empty.
TEST(PasswordText, MasksEveryPasswordOfAConnectionString) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"jdbc:postgresql://h/db?user=u&password=s3cret&ssl=true",
       "jdbc:postgresql://h/db?user=u&password=********&ssl=true"},
      {"jdbc:sqlserver://h;user=u;Password=s3cret;databaseName=d",
       "jdbc:sqlserver://h;user=u;Password=********;databaseName=d"},
      {"jdbc:sqlserver://h;PWD={a;b}}c};x=1", "jdbc:sqlserver://h;PWD=********;x=1"},
      {"jdbc:sqlserver://h;pwd={unclosed", "jdbc:sqlserver://h;pwd=********"},
      {"PASSWORD=a&password=b;pwd=c", "PASSWORD=********&password=********;pwd=********"},
      {"password=", "password="},
      {"no secrets here", "no secrets here"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskPasswords(c.text), c.expected) << c.text;
  // The second argument lists values to mask wherever they occur, even without a key. The empty
  // entry has no effect, and the one-letter value below is left alone, so ordinary text is not
  // riddled with masks.
  EXPECT_EQ(maskPasswords("login failed for hunter2x", {"hunter2x", ""}),
            "login failed for ********");
  EXPECT_EQ(maskPasswords("a b c", {"a"}), "a b c");
}

TEST(SqlValue, JsonForms) {
  using Kind = SqlValue::Kind;
  struct Case {
    SqlValue value;
    const char* json;
  } cases[] = {
      {SqlValue::null(), "null"},
      {SqlValue::of(true), "true"},
      {SqlValue::ofInt(INT64_MIN), "-9223372036854775808"},
      {SqlValue::ofText(Kind::Decimal, "0.00000000"), "0E-8"},
      {SqlValue::ofDouble(0.1), "0.1"},
      {SqlValue::ofDouble(1.1f, true), "1.1"},
      {SqlValue::ofDouble(-std::numeric_limits<double>::infinity()), "\"-Infinity\""},
      {SqlValue::ofDouble(std::numeric_limits<double>::quiet_NaN()), "\"NaN\""},
      {SqlValue::ofText(Kind::Text, "a\"б😀"), "\"a\\\"б😀\""},
      {SqlValue::ofText(Kind::Bytes, std::string_view("\x00\xff", 2)), "\"AP8=\""},
      {SqlValue::ofText(Kind::Bytes, "abc"), "\"YWJj\""},
      {SqlValue::ofText(Kind::Bytes, "a"), "\"YQ==\""},
      {SqlValue::ofText(Kind::Bytes, ""), "\"\""},
      {SqlValue::ofInstant(-500), "-500"},
  };
  for (const Case& c : cases) {
    // appendJson adds to the string it is given, so each case starts with an empty one.
    std::string out;
    appendJson(out, c.value);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
}  // namespace zarvent::sql
