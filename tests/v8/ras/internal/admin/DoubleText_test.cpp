// The double text form of record text: shortest round-trip digits, plain between 0.001 and
// 10,000,000, scientific outside, and the names of the special values.
#include "v8/ras/internal/admin/DoubleText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace zarvent::v8::ras::internal::admin {
namespace {

struct Case {
  double value;
  const char* text;
};

TEST(DoubleTextTest, GivesTheTextFormOfEachCase) {
  const double inf = std::numeric_limits<double>::infinity();
  // The limits are tested from both sides: 9999999.999999998 stays plain and 1e7 turns scientific,
  // 0.001 stays plain and the next double below it does not. The smallest double needs only one
  // digit to read back but prints two, 4.9E-324. Negative zero keeps its sign, NaN does not.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.5, "12.5"},
      {-12.5, "-12.5"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e7, "1.0E7"},
      {-1e7, "-1.0E7"},
      {2.5e-4, "2.5E-4"},
      {0.001, "0.001"},
      {9.99e-4, "9.99E-4"},
      {std::nextafter(0.001, 0.0), "9.999999999999998E-4"},
      {9999999.0, "9999999.0"},
      {9999999.999999998, "9999999.999999998"},
      {1234567.0, "1234567.0"},
      {123456789.0, "1.23456789E8"},
      {1e21, "1.0E21"},
      {1e-5, "1.0E-5"},
      {9007199254740992.0, "9.007199254740992E15"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {std::numeric_limits<double>::denorm_min(), "4.9E-324"},
      {2 * std::numeric_limits<double>::denorm_min(), "9.9E-324"},
      {3 * std::numeric_limits<double>::denorm_min(), "1.5E-323"},
      {std::numeric_limits<double>::min(), "2.2250738585072014E-308"},
      {1e23, "1.0E23"},
      {5e-324 * 4, "2.0E-323"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(doubleText(c.value), c.text) << c.text;
}

TEST(DoubleTextTest, AppendsToWhatIsThere) {
  std::string out = "avgThreads=";
  // The buffer already holds text, which must be kept in front of the number.
  appendDoubleText(out, 2.5e-4);
  EXPECT_EQ(out, "avgThreads=2.5E-4");
}

// Any bit pattern: the text reads back as the same double and has a digit after its point.
TEST(DoubleTextTest, ReadsBackAsTheSameValueForRandomBitPatterns) {
  // The fixed seed gives the same values in every run, so a failure can be repeated.
  std::mt19937_64 random(20261231);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    double value;
    // Copying the bits reaches subnormal and very large values that a draw from a numeric range
    // would hardly ever give.
    std::memcpy(&value, &bits, sizeof value);
    // NaN equals nothing, itself included, so the comparison below could not hold for it.
    if (std::isnan(value)) continue;
    const std::string text = doubleText(value);
    std::string parsed = text;
    if (const size_t e = parsed.find('E'); e != std::string::npos) parsed[e] = 'e';
    // Exact equality is intended: one digit too few would read back as a neighbouring double.
    ASSERT_EQ(std::strtod(parsed.c_str(), nullptr), value) << text;
    const size_t point = text.find('.');
    // Must come before the next check, where npos + 1 would wrap round to index 0.
    ASSERT_NE(point, std::string::npos) << text;
    ASSERT_TRUE(point + 1 < text.size() &&
                std::isdigit(static_cast<unsigned char>(text[point + 1])))
        << text;
    const double magnitude = std::fabs(value);
    const bool scientific = text.find('E') != std::string::npos;
    // Zero is below 0.001 but stays plain, hence the separate condition.
    ASSERT_EQ(scientific, magnitude != 0 && (magnitude < 1e-3 || magnitude >= 1e7)) << text;
  }
}

}  // namespace
}  // namespace zarvent::v8::ras::internal::admin
