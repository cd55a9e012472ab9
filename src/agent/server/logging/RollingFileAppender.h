// A log file that is written through entry by entry and rolled over by size: once an entry has
// made the file reach its limit, path.N is deleted, path.i becomes path.(i+1), the file becomes
// path.1 and a new file is started (with no copies kept the file is only emptied).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/logging/Appender.h"
#include "agent/server/logging/PatternLayout.h"

namespace zarvent::agent::server::logging {

class RollingFileAppender : public Appender {
 public:
  // Size limit used when a size text cannot be read: one byte more than 10 MB.
  static constexpr std::int64_t kFallbackFileSize = 10 * 1024 * 1024 + 1;

  // Opens `path` for appending, creating missing parent directories; throws std::runtime_error
  // when it cannot. Later write failures are reported once on `errors` (which must outlive the
  // appender) and the entries are lost.
  RollingFileAppender(std::string path, PatternLayout layout, std::int64_t maxFileSize,
                      int maxBackupIndex, std::ostream& errors);
  ~RollingFileAppender() override;
  RollingFileAppender(const RollingFileAppender&) = delete;
  RollingFileAppender& operator=(const RollingFileAppender&) = delete;

  void append(const LogEvent& event) override;

  const std::string& path() const { return path_; }
  std::int64_t maxFileSize() const { return maxFileSize_; }
  int maxBackupIndex() const { return maxBackupIndex_; }

  // Reads "10MB", "512kb", "2000000": trimmed, upper-cased, the number before the first of
  // "KB", "MB", "GB" times 1024, 1024^2 or 1024^3 (or the whole text times 1). A text that is
  // not such a number gives kFallbackFileSize and a report on `errors`.
  static std::int64_t parseFileSize(std::string_view text, std::ostream& errors);

 private:
  void writeAll(std::string_view text);
  void rollOver();
  int openFile(bool truncate) const;

  const std::string path_;
  const PatternLayout layout_;
  const std::int64_t maxFileSize_;
  const int maxBackupIndex_;
  std::ostream& errors_;

  std::mutex mutex_;
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::int64_t nextRollover_ = 0;
  bool writeFailureReported_ = false;
};

// The first of `appenders` that is a rolling file appender writing `path`; paths compare with
// every backslash read as "/" and without regard to case. nullptr when there is none.
std::shared_ptr<RollingFileAppender> findRollingFileAppender(
    std::string_view path, const std::vector<std::shared_ptr<Appender>>& appenders);

}  // namespace zarvent::agent::server::logging
