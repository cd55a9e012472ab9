// Which parser reads a log file, recognised from the file's first bytes.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "agent/server/logging/Logger.h"

namespace zarvent::agent::server {

enum class LogFormat { ONE_C_TECH_JOURNAL = 0, PERFOMANCE_MONITOR = 1, UNKNOWN = 2 };

namespace logformat {

// Head of a technological-journal record, e.g. "12:34.567890-3," ("." is any character but a
// line break).
inline constexpr std::string_view TJ_PATTERN =
    R"(\d\d:\d\d[^\n\r\x{85}\x{2028}\x{2029}]\d\d\d\d(\d\d)?-(\d)+,)";
inline constexpr std::string_view PM_PATTERN = "(PDH-TSV )|(PDH-CSV )";
inline constexpr int MAX_SCAN_BYTES = 128;

// The constant's name: "ONE_C_TECH_JOURNAL", "PERFOMANCE_MONITOR" or "UNKNOWN".
std::string_view name(LogFormat format);
// The constant of exactly that name.
std::optional<LogFormat> valueOf(std::string_view name);
constexpr std::array<LogFormat, 3> values() {
  return {LogFormat::ONE_C_TECH_JOURNAL, LogFormat::PERFOMANCE_MONITOR, LogFormat::UNKNOWN};
}

// The format of the file from its first MAX_SCAN_BYTES bytes, decoded as UTF-8 and, when that
// tells nothing, as US-ASCII. None while a file of at most MAX_SCAN_BYTES bytes matches neither
// pattern, or when the file cannot be read (logged on `log` at error level; callers pass the
// standard channel's "com.zarvent.agent.server.LogFormat" logger, not the process log).
std::optional<LogFormat> determine(const std::filesystem::path& file,
                                   const logging::Logger& log = {});

}  // namespace logformat
}  // namespace zarvent::agent::server
