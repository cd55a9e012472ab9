// Turns a log entry into its text line. Understands the conversions the agent's layout uses:
// %d (local date and time, yyyy-MM-dd HH:mm:ss,SSS), %p (level), %c and %c{n} (logger name,
// or its last n dot-separated parts), %m (message, control characters escaped as \n, \r and
// \xNN), %n (line feed) and %% (a percent sign).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/server/logging/Appender.h"

namespace zarvent::agent::server::logging {

class PatternLayout {
 public:
  // The layout of both agent log files.
  static constexpr std::string_view kAgentPattern = "%d %p %c{1} - %m%n";

  explicit PatternLayout(std::string_view pattern = kAgentPattern);

  std::string format(const LogEvent& event) const;
  const std::string& pattern() const { return pattern_; }

  // "2024-03-05 14:07:09,042" in the host's local time.
  static std::string formatTime(std::chrono::system_clock::time_point time);

 private:
  enum class Kind { Literal, Date, Level, Category, Message, NewLine };
  struct Part {
    Kind kind;
    std::string text;   // for Literal
    int precision = 0;  // for Category: number of trailing name parts, 0 = all
  };

  std::string pattern_;
  std::vector<Part> parts_;
};

}  // namespace zarvent::agent::server::logging
