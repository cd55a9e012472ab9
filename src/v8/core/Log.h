// The standard logging channel of the 1C client. It writes to standard error, never to the
// agent's rolling logs, one line per entry: "<date> <LEVEL> <logger>: <message>", loggers named
// after qualified class names. The threshold is INFO unless the environment variable
// ZARVENT_V8_LOG_LEVEL says FINE or WARNING (read once). Tests may replace the sink to look at
// the lines. Loggers are cheap handles that may be used from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zarvent::v8::core {

class Exception;

enum class LogLevel { FINE = 0, INFO = 1, WARNING = 2, SEVERE = 3 };

std::string_view logLevelName(LogLevel level);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  bool isLoggable(LogLevel level) const;
  void log(LogLevel level, std::string_view message, const Exception* thrown = nullptr) const;
  void fine(std::string_view message) const { log(LogLevel::FINE, message); }
  void info(std::string_view message) const { log(LogLevel::INFO, message); }
  void warning(std::string_view message, const Exception* thrown = nullptr) const {
    log(LogLevel::WARNING, message, thrown);
  }

 private:
  std::string name_;
};

Logger getLogger(std::string_view name);

// The channel's threshold and sink; for tests and for the environment setting.
LogLevel logThreshold();
void setLogThreshold(LogLevel level);
using LogSink = std::function<void(std::string_view line)>;
// Replaces where lines go (standard error when empty); returns the previous sink.
LogSink setLogSink(LogSink sink);

}  // namespace zarvent::v8::core
