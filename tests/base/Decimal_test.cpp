/*
 * Runs parseInt32 over a table of texts in one parameterised test and compares the whole optional
 * it returns, so a refused text has to give an empty optional, not zero or a clamped bound.
 */
#include "base/Decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarvent::base {
namespace {

struct DecimalCase {
  std::string text;
  std::optional<int32_t> value;
};

class ParseInt32Test : public testing::TestWithParam<DecimalCase> {};

TEST_P(ParseInt32Test, ReadsOnlyASignAndDigitsWithinTheRange) {
  EXPECT_EQ(parseInt32(GetParam().text), GetParam().value) << "text: \"" << GetParam().text << "\"";
}

// Leading zeros do not count toward the range, so the long text ending in 12 still gives 12, while
// 2147483648, one past INT32_MAX, is refused. The explicit length 2 keeps the NUL in the string; a
// reader that stopped at it would return 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseInt32Test,
    testing::Values(
        DecimalCase{"0", 0}, DecimalCase{"42", 42}, DecimalCase{"+42", 42}, DecimalCase{"-42", -42},
        DecimalCase{"-0", 0}, DecimalCase{"007", 7}, DecimalCase{"2147483647", INT32_MAX},
        DecimalCase{"-2147483648", INT32_MIN}, DecimalCase{"+2147483647", INT32_MAX},
        DecimalCase{"00000000000000000000012", 12},
        // Refused: out of range, empty, a sign alone or twice, blanks, other marks.
        DecimalCase{"2147483648", std::nullopt}, DecimalCase{"-2147483649", std::nullopt},
        DecimalCase{"99999999999999999999999", std::nullopt}, DecimalCase{"", std::nullopt},
        DecimalCase{"+", std::nullopt}, DecimalCase{"-", std::nullopt},
        DecimalCase{"+-5", std::nullopt}, DecimalCase{"--5", std::nullopt},
        DecimalCase{" 5", std::nullopt}, DecimalCase{"5 ", std::nullopt},
        DecimalCase{"1.0", std::nullopt}, DecimalCase{"1e3", std::nullopt},
        DecimalCase{"0x10", std::nullopt}, DecimalCase{std::string("1\0", 2), std::nullopt},
        DecimalCase{"\xD9\xA3", std::nullopt}));

}  // namespace
}  // namespace zarvent::base
