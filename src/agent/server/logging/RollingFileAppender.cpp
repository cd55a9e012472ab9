/*
 * Appends each formatted entry to an open descriptor and tracks the file's size itself, so no file
 * status call is needed per entry. append() holds the mutex over both the write and the rollover
 * that may follow it, which is what lets writeAll() and rollOver() use the descriptor and counters
 * without locking. When a rollover fails, logging goes on through the descriptor already open.
 */
#include "agent/server/logging/RollingFileAppender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ControlEscape.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "base/Ascii.h"

namespace zarvent::agent::server::logging {

namespace fs = std::filesystem;

RollingFileAppender::RollingFileAppender(std::string path, PatternLayout layout,
                                         std::int64_t maxFileSize, int maxBackupIndex,
                                         std::ostream& errors)
    : path_(std::move(path)),
      layout_(std::move(layout)),
      maxFileSize_(maxFileSize),
      maxBackupIndex_(maxBackupIndex < 0 ? 0 : maxBackupIndex),
      errors_(errors) {
  fs::path parent = fs::path(path_).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    // A failure here is not reported by itself; opening the file then fails and throws below.
    fs::create_directories(parent, ec);
  }
  fd_ = openFile(false);
  if (fd_ < 0) {
    throw std::runtime_error("cannot open log file " + path_ + ": " + std::strerror(errno));
  }
  struct stat st {};
  // Bytes already in the file count toward the limit, so a restart does not start the count
  // afresh.
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

RollingFileAppender::~RollingFileAppender() {
  if (fd_ >= 0) ::close(fd_);
}

// Append mode puts every write at the current end of the file, which also makes writing correct
// after the file has been emptied in place. Close-on-exec keeps the descriptor out of programs the
// process starts.
int RollingFileAppender::openFile(bool truncate) const {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  return ::open(path_.c_str(), flags, 0644);
}

void RollingFileAppender::append(const LogEvent& event) {
  std::string line = layout_.format(event);
  std::lock_guard lock(mutex_);
  writeAll(line);
  // Tested after the write, so an entry is not split between two files and the file may pass the
  // limit by part of its last entry. The second condition holds back retries after a failed
  // rollover.
  if (size_ >= maxFileSize_ && size_ >= nextRollover_) rollOver();
}

// Continues after a short write and retries when a signal interrupts. On another failure the rest
// of the text is dropped, while size_ has counted just the bytes written.
void RollingFileAppender::writeAll(std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The flag is never reset and is shared with the reopen failure in rollOver(), so an
      // appender reports at most one of the two, once.
      if (!writeFailureReported_) {
        writeFailureReported_ = true;
        errors_ << "logging: cannot write to " << base::escapeControls(path_) << ": "
                << std::strerror(errno) << std::endl;
      }
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
    size_ += n;
  }
}

// Called with mutex_ held. A failed rename leaves writing in the current file; the next attempt
// comes once the file has grown by the limit again.
void RollingFileAppender::rollOver() {
  // Set before anything can fail, so every early return leaves the postponed attempt in place:
  // with a limit of 1000 and a failure at 1010, the next try comes at 2010. Success sets it back
  // to 0.
  nextRollover_ = size_ + maxFileSize_;
  bool renamed = true;
  if (maxBackupIndex_ > 0) {
    std::string last = path_ + "." + std::to_string(maxBackupIndex_);
    std::error_code ec;
    if (fs::exists(last, ec) && !fs::is_directory(last, ec)) ::unlink(last.c_str());
    // Goes from the highest number down so that no copy is overwritten before it has moved: with 3
    // copies, .2 becomes .3, then .1 becomes .2, then the file becomes .1. Gaps in the numbering
    // are skipped, and the first failed rename stops the shift.
    for (int i = maxBackupIndex_ - 1; i >= 1 && renamed; --i) {
      std::string from = path_ + "." + std::to_string(i);
      if (::access(from.c_str(), F_OK) == 0) {
        std::string to = path_ + "." + std::to_string(i + 1);
        renamed = ::rename(from.c_str(), to.c_str()) == 0;
      }
    }
    if (renamed) renamed = ::rename(path_.c_str(), (path_ + ".1").c_str()) == 0;
  }
  if (!renamed) return;
  if (maxBackupIndex_ == 0) {
    if (::ftruncate(fd_, 0) != 0) return;
  } else {
    // Opened before the old descriptor is closed, so a failure still leaves one to write to.
    int fresh = openFile(true);
    if (fresh < 0) {
      // The old descriptor now writes to path.1; better than losing entries.
      if (!writeFailureReported_) {
        writeFailureReported_ = true;
        errors_ << "logging: cannot reopen " << base::escapeControls(path_) << ": "
                << std::strerror(errno) << std::endl;
      }
      return;
    }
    ::close(fd_);
    fd_ = fresh;
  }
  size_ = 0;
  nextRollover_ = 0;
}

std::int64_t RollingFileAppender::parseFileSize(std::string_view text, std::ostream& errors) {
  std::string s(text);
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && isBlank(s.back())) s.pop_back();
  size_t start = 0;
  while (start < s.size() && isBlank(s[start])) ++start;
  s.erase(0, start);
  s = base::toUpperAscii(s);
  std::int64_t multiplier = 1;
  std::string number = s;
  static constexpr std::pair<std::string_view, std::int64_t> kUnits[] = {
      {"KB", 1024}, {"MB", 1024 * 1024}, {"GB", 1024 * 1024 * 1024}};
  // Units are tried in table order and text after the unit is ignored. "10MB" gives 10 * 1048576 =
  // 10485760, but "10 MB" leaves "10 " with its blank, which is not a clean number and gives the
  // fallback.
  for (const auto& [unit, factor] : kUnits) {
    size_t at = s.find(unit);
    if (at != std::string::npos) {
      multiplier = factor;
      number = s.substr(0, at);
      break;
    }
  }
  std::int64_t value = 0;
  const char* begin = number.data();
  const char* end = begin + number.size();
  // std::from_chars accepts no plus sign, so one is skipped; "+-5" keeps its plus and is rejected.
  if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  std::int64_t result = 0;
  // The whole number text must be used up and the product must fit in 64 bits.
  if (begin != end && ec == std::errc() && ptr == end &&
      !__builtin_mul_overflow(value, multiplier, &result)) {
    return result;
  }
  errors << "logging: invalid log file size \"" << base::escapeControls(text) << "\", using "
         << kFallbackFileSize << " bytes" << std::endl;
  return kFallbackFileSize;
}

static std::string normalisedPath(std::string_view path) {
  std::string s = base::toLowerAscii(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::shared_ptr<RollingFileAppender> findRollingFileAppender(
    std::string_view path, const std::vector<std::shared_ptr<Appender>>& appenders) {
  // Compares text only, without asking the file system: "./a.log" and "a.log" do not match.
  std::string wanted = normalisedPath(path);
  for (const auto& appender : appenders) {
    auto rolling = std::dynamic_pointer_cast<RollingFileAppender>(appender);
    if (rolling && normalisedPath(rolling->path()) == wanted) return rolling;
  }
  return nullptr;
}

}  // namespace zarvent::agent::server::logging
