#include "v8/core/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/Ascii.h"
#include "base/ControlEscape.h"
#include "v8/core/Exception.h"

namespace zarvent::v8::core {

namespace {

LogLevel levelFromEnvironment() {
  const char* v = std::getenv("ZARVENT_V8_LOG_LEVEL");
  if (v && base::equalsIgnoreCaseAscii(v, "FINE")) return LogLevel::FINE;
  if (v && base::equalsIgnoreCaseAscii(v, "WARNING")) return LogLevel::WARNING;
  return LogLevel::INFO;
}

struct Channel {
  std::atomic<int> threshold{static_cast<int>(levelFromEnvironment())};
  std::mutex mutex;  // serialises lines and guards the sink
  LogSink sink;
};

Channel& channel() {
  static Channel c;
  return c;
}

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms.count()));
  return buf;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::FINE:
      return "FINE";
    case LogLevel::INFO:
      return "INFO";
    case LogLevel::WARNING:
      return "WARNING";
    case LogLevel::SEVERE:
      break;
  }
  return "SEVERE";
}

bool Logger::isLoggable(LogLevel level) const {
  return static_cast<int>(level) >= channel().threshold.load(std::memory_order_relaxed);
}

void Logger::log(LogLevel level, std::string_view message, const Exception* thrown) const {
  if (!isLoggable(level)) return;
  std::string line = timestamp();
  line += ' ';
  line += logLevelName(level);
  line += ' ';
  line += name_;
  line += ": ";
  // The texts are escaped; only the line breaks before the causes are the entry's own.
  base::appendEscaped(line, message);
  for (const Exception* e = thrown; e; e = e->getCause().get()) {
    line += e == thrown ? "\n  " : "\n  caused by ";
    base::appendEscaped(line, e->toString());
  }
  line += '\n';
  Channel& c = channel();
  std::lock_guard lock(c.mutex);
  if (c.sink) {
    c.sink(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

Logger getLogger(std::string_view name) { return Logger(std::string(name)); }

LogLevel logThreshold() { return static_cast<LogLevel>(channel().threshold.load()); }

void setLogThreshold(LogLevel level) { channel().threshold.store(static_cast<int>(level)); }

LogSink setLogSink(LogSink sink) {
  Channel& c = channel();
  std::lock_guard lock(c.mutex);
  std::swap(c.sink, sink);
  return sink;
}

}  // namespace zarvent::v8::core
