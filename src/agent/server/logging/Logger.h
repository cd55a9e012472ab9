// Named loggers of the agent's logging tree. A Logger is a cheap handle that classes take in
// their constructors; a default-constructed handle logs nothing, which is what tests pass when
// they do not look at log output. The LogManager that hands out real handles (and owns the tree,
// the appenders and the rolling files) must outlive every handle it made.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zarvent::agent::server::logging {

enum class Level { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERROR = 4, OFF = 5 };

// The name a log line shows for a level ("TRACE" ... "ERROR", "OFF").
inline std::string_view levelName(Level level) {
  switch (level) {
    case Level::TRACE:
      return "TRACE";
    case Level::DEBUG:
      return "DEBUG";
    case Level::INFO:
      return "INFO";
    case Level::WARN:
      return "WARN";
    case Level::ERROR:
      return "ERROR";
    case Level::OFF:
      break;
  }
  return "OFF";
}

// One node of the logging tree as a handle sees it; implemented by the log manager.
class LoggerNode {
 public:
  virtual ~LoggerNode() = default;
  virtual bool isEnabled(Level level) const = 0;
  // Writes one entry to this node's appenders and, unless cut off, to its parents'.
  virtual void write(Level level, std::string_view message) const = 0;
};

class Logger {
 public:
  Logger() = default;
  explicit Logger(std::shared_ptr<const LoggerNode> node) : node_(std::move(node)) {}

  bool isEnabled(Level level) const { return node_ && node_->isEnabled(level); }
  bool isTraceEnabled() const { return isEnabled(Level::TRACE); }
  bool isDebugEnabled() const { return isEnabled(Level::DEBUG); }

  void log(Level level, std::string_view message) const {
    if (isEnabled(level)) node_->write(level, message);
  }
  void trace(std::string_view m) const { log(Level::TRACE, m); }
  void debug(std::string_view m) const { log(Level::DEBUG, m); }
  void info(std::string_view m) const { log(Level::INFO, m); }
  void warn(std::string_view m) const { log(Level::WARN, m); }
  void error(std::string_view m) const { log(Level::ERROR, m); }

 private:
  std::shared_ptr<const LoggerNode> node_;
};

}  // namespace zarvent::agent::server::logging
