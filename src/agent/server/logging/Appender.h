// Where accepted log entries go. An appender is shared by every logger it is attached to and
// writes one entry at a time, so entries written from several threads never interleave.
#pragma once

#include <chrono>
#include <string_view>

#include "agent/server/logging/Logger.h"

namespace zarvent::agent::server::logging {

// One log entry as the appenders see it; the views live only for the call.
struct LogEvent {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view loggerName;
  std::string_view message;
};

class Appender {
 public:
  virtual ~Appender() = default;
  virtual void append(const LogEvent& event) = 0;
};

}  // namespace zarvent::agent::server::logging
