#include "agent/server/logging/PatternLayout.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace zarvent::agent::server::logging {
namespace {

// Runs the test body in a fixed time zone and restores the host's afterwards.
class FixedZone {
 public:
  explicit FixedZone(const char* zone) {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~FixedZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

std::chrono::system_clock::time_point at(long long epochMillis) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(epochMillis));
}

TEST(PatternLayoutTest, AgentLayoutShowsLocalTimeLevelShortNameAndMessage) {
  FixedZone zone("UTC");
  PatternLayout layout;
  // 2024-03-05 14:07:09.042 UTC
  LogEvent event{at(1709647629042), Level::INFO, "com.zarvent.agent.server.Server", "server start"};
  EXPECT_EQ(layout.format(event), "2024-03-05 14:07:09,042 INFO Server - server start\n");

  FixedZone moscow("MSK-3");
  EXPECT_EQ(layout.format(event), "2024-03-05 17:07:09,042 INFO Server - server start\n");
}

TEST(PatternLayoutTest, ConversionsAndLiterals) {
  FixedZone zone("UTC");
  LogEvent event{at(0), Level::WARN, "a.b.c", "100% done"};
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"%c{1}", "c"},
      {"%c{2}", "b.c"},
      {"%c{5}", "a.b.c"},
      {"%c", "a.b.c"},
      {"[%p] %m%n", "[WARN] 100% done\n"},
      {"%%p", "%p"},
      {"%d", "1970-01-01 00:00:00,000"},
      {"x%q", "x%q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PatternLayout(c.pattern).format(event), c.expected) << c.pattern;
  }
  LogEvent rootEvent{at(0), Level::ERROR, "Server", "m"};
  EXPECT_EQ(PatternLayout("%c{1} %p").format(rootEvent), "Server ERROR");
}

TEST(PatternLayoutTest, ControlCharactersOfTheMessageAreEscapedSoAnEntryIsOneLine) {
  PatternLayout layout("%m%n");
  struct Case {
    std::string message;
    std::string line;
  } cases[] = {
      {"GET /x\n2024-01-01 00:00:00,000 INFO Forged",
       "GET /x\\n2024-01-01 00:00:00,000 INFO Forged\n"},
      {"a\r\nb", "a\\r\\nb\n"},
      {std::string("t\tnul\0bel\a"
                   "esc\x1b"
                   " del\x7f",
                   19),
       "t\\x09nul\\x00bel\\x07esc\\x1B del\\x7F\n"},
      {"C:\\logs\\Ж 100%", "C:\\logs\\Ж 100%\n"},  // backslashes and UTF-8 stay as they are
  };
  for (const auto& c : cases) {
    LogEvent event{at(0), Level::INFO, "a.b.C", c.message};
    EXPECT_EQ(layout.format(event), c.line) << c.line;
  }
}

}  // namespace
}  // namespace zarvent::agent::server::logging
