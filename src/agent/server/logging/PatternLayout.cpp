/*
 * Splits the pattern once, in the constructor, into literal and conversion parts; format() then
 * only walks those parts and appends the text of each. Formatting changes no member, so one layout
 * can serve several threads without a lock.
 */
#include "agent/server/logging/PatternLayout.h"

#include "base/ControlEscape.h"

#include <cstdio>
#include <ctime>

namespace zarvent::agent::server::logging {

PatternLayout::PatternLayout(std::string_view pattern) : pattern_(pattern) {
  std::string literal;
  // Ends the literal run before a conversion so that parts keep the pattern's order. The clear()
  // is needed because a moved-from string has no guaranteed content.
  auto flush = [&] {
    if (!literal.empty()) parts_.push_back({Kind::Literal, std::move(literal), 0});
    literal.clear();
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A lone percent sign at the end of the pattern has no conversion letter and stays literal.
    if (c != '%' || i + 1 == pattern.size()) {
      literal += c;
      continue;
    }
    char conv = pattern[++i];
    switch (conv) {
      case 'd':
        flush();
        parts_.push_back({Kind::Date, {}, 0});
        break;
      case 'p':
        flush();
        parts_.push_back({Kind::Level, {}, 0});
        break;
      case 'm':
        flush();
        parts_.push_back({Kind::Message, {}, 0});
        break;
      case 'n':
        flush();
        parts_.push_back({Kind::NewLine, {}, 0});
        break;
      case 'c': {
        flush();
        int precision = 0;
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
          size_t close = pattern.find('}', i + 2);
          // Without a closing brace nothing is skipped, and the "{" and what follows become
          // literal text. Digits are read up to the first other character, so "%c{2x}" gives 2 and
          // "%c{}" gives 0, the full name.
          if (close != std::string_view::npos) {
            for (size_t k = i + 2; k < close; ++k) {
              if (pattern[k] < '0' || pattern[k] > '9') break;
              precision = precision * 10 + (pattern[k] - '0');
            }
            i = close;
          }
        }
        parts_.push_back({Kind::Category, {}, precision});
        break;
      }
      case '%':
        literal += '%';
        break;
      // An unknown conversion is kept as written, percent sign included.
      default:
        literal += '%';
        literal += conv;
    }
  }
  flush();
}

std::string PatternLayout::formatTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  long fraction = static_cast<long>(millis % 1000);
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1 ms
  // gives second 0 and fraction -1, corrected to second -1 and fraction 999.
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d,%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                fraction);
  return buffer;
}

// Steps back from the end one dot at a time: for "a.b.c" and 2 it finds the dots at 3 and 1 and
// returns "b.c". A name with fewer parts than asked for is returned whole.
static std::string_view lastParts(std::string_view name, int count) {
  if (count <= 0) return name;
  size_t end = name.size();
  size_t pos = end;
  for (int k = 0; k < count; ++k) {
    if (pos == 0) return name;
    size_t dot = name.rfind('.', pos - 1);
    if (dot == std::string_view::npos) return name;
    pos = dot;
  }
  return name.substr(pos + 1);
}

std::string PatternLayout::format(const LogEvent& event) const {
  std::string out;
  out.reserve(event.message.size() + 64);
  for (const Part& part : parts_) {
    switch (part.kind) {
      case Kind::Literal:
        out += part.text;
        break;
      case Kind::Date:
        out += formatTime(event.time);
        break;
      case Kind::Level:
        out += levelName(event.level);
        break;
      case Kind::Category:
        out += lastParts(event.loggerName, part.precision);
        break;
      case Kind::Message:
        // Escaping keeps a message with line breaks from spreading over several log lines.
        base::appendEscaped(out, event.message);
        break;
      case Kind::NewLine:
        out += '\n';
        break;
    }
  }
  return out;
}

}  // namespace zarvent::agent::server::logging
