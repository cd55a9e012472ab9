/*
 * Checks how a files entry stores its settings and turns its dead time into seconds. setDeadTime
 * accepts the text as it stands, and faults show only when getDeadTimeInSeconds converts it;
 * setSection, by contrast, refuses a bad name at once and keeps the old one.
 */
#include "agent/server/config/FilesConfig.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent/server/config/ConfigurationException.h"

namespace zarvent::agent::server::config {
namespace {

struct DeadTime {
  const char* text;
  int64_t seconds;  // ignored when `error` is set
  // Null when the text must convert; otherwise the exact message expected.
  const char* error;
};

class DeadTimeParsing : public ::testing::TestWithParam<DeadTime> {};

TEST_P(DeadTimeParsing, ReadsDaysHoursMinutesSeconds) {
  const auto& c = GetParam();
  FilesConfig e;
  e.setDeadTime(std::string(c.text));
  if (c.error == nullptr) {
    EXPECT_EQ(e.getDeadTimeInSeconds(), c.seconds) << c.text;
  } else {
    try {
      e.getDeadTimeInSeconds();
      FAIL() << "accepted: " << c.text;
    } catch (const filter::NumberFormatException& ex) {
      EXPECT_STREQ(ex.what(), c.error) << c.text;
    }
  }
}

// Units are looked for in the order d, h, m, s, and the text before each must be a whole number.
// So 1d2h gives 86400 + 7200 = 93600, while in 30m1h the hours are looked for first and take 30m1
// as their number. Digits with no unit after them count for nothing: 1h30 is 3600 and 90 is 0.
// Each count must fit in 32 bits, as 2147483648s shows, but the seconds may go beyond that.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeadTimeParsing,
    ::testing::Values(DeadTime{"24h", 86400, nullptr}, DeadTime{"1d", 86400, nullptr},
                      DeadTime{"30m", 1800, nullptr}, DeadTime{"10s", 10, nullptr},
                      DeadTime{"1d2h", 93600, nullptr}, DeadTime{"2h30m", 9000, nullptr},
                      DeadTime{"1m30s", 90, nullptr}, DeadTime{"1h30", 3600, nullptr},
                      DeadTime{"90", 0, nullptr}, DeadTime{"24H", 0, nullptr},
                      DeadTime{"", 0, nullptr}, DeadTime{"1d1h1m1s", 90061, nullptr},
                      DeadTime{"+2h", 7200, nullptr}, DeadTime{"1hour", 3600, nullptr},
                      // 64-bit products: these wrapped into negative values in 32 bits
                      DeadTime{"30000d", 2592000000LL, nullptr},
                      DeadTime{"2147483647d", 2147483647LL * 86400, nullptr},
                      DeadTime{"600000h", 2160000000LL, nullptr},
                      DeadTime{"30m1h", 0, "For input string: \"30m1\""},
                      DeadTime{"h", 0, "For input string: \"\""},
                      DeadTime{"1.5h", 0, "For input string: \"1.5\""},
                      DeadTime{" 1h", 0, "For input string: \" 1\""},
                      DeadTime{"1h1d", 0, "For input string: \"1h1\""},
                      DeadTime{"1h1h", 3600, nullptr},  // text after the last unit is ignored
                      DeadTime{"2147483648s", 0, "For input string: \"2147483648\""}));

TEST(FilesConfigTest, DefaultsAndNoneDeadTime) {
  FilesConfig e;
  EXPECT_EQ(e.getSection(), "common");
  EXPECT_EQ(e.getDeadTime(), "24h");
  EXPECT_EQ(e.getDeadTimeInSeconds(), 86400);
  EXPECT_EQ(e.getEncoding(), "UTF-8");
  EXPECT_FALSE(e.getPaths());
  EXPECT_FALSE(e.getFields());
  EXPECT_FALSE(e.getFilter());
  // None can be stored, but it gives no number, so the failure comes from the conversion.
  e.setDeadTime(std::nullopt);
  EXPECT_THROW(e.getDeadTimeInSeconds(), filter::NumberFormatException);
}

TEST(FilesConfigTest, RefusesSectionNamesThatLeaveTheStoreDirectory) {
  FilesConfig e;
  // The length argument keeps the zero byte inside the name; without it the string would end after
  // the first letter.
  for (const std::string& bad :
       std::vector<std::string>{"../x", "a/b", "a\\b", std::string("a\0b", 3), "/"}) {
    EXPECT_THROW(e.setSection(bad), ConfigurationException) << bad;
  }
  EXPECT_EQ(e.getSection(), "common");
  for (const std::string& fine : std::vector<std::string>{"", "..", ".hidden", "Секция 1", "a:b"}) {
    e.setSection(fine);
    EXPECT_EQ(e.getSection(), fine);
  }
  // None is kept as none and does not bring back the default.
  e.setSection(std::nullopt);
  EXPECT_FALSE(e.getSection());
}

}  // namespace
}  // namespace zarvent::agent::server::config
