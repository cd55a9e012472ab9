// The watcher of one section's files, as the watcher registry uses it: paths are added, the
// watcher is initialised once, and closed when a reload replaces it. The file-tracking code
// derives the real watcher from this. A watcher is its own (reentrant) lock: callers hold it for
// a whole detection-and-read cycle, an acknowledgement, and while closing it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/server/filter/Filter.h"

namespace zarvent::agent::server {

class PredefinedFields;
using PredefinedFieldsPtr = std::shared_ptr<const PredefinedFields>;

class FileWatcher {
 public:
  virtual ~FileWatcher() = default;

  // Watches the files of `path` (a file or a wildcard path) with the entry's constant fields,
  // age limit, filter and encoding. Throws on an invalid path.
  virtual void addFilesToWatch(const std::string& path, PredefinedFieldsPtr fields,
                               int64_t deadTimeMillis, filter::FilterPtr filter,
                               const std::optional<std::string>& encoding) = 0;
  // Matches the saved file states against the files found; once, after the last path.
  virtual void initialize() = 0;
  // Closes the files the watcher holds open.
  virtual void close() = 0;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

using FileWatcherPtr = std::shared_ptr<FileWatcher>;

}  // namespace zarvent::agent::server
