// The few file-system queries the watchers make: one-level listings with the attributes of each
// entry, attributes of one path, and canonical paths. Tests replace it to count calls or inject
// failures; the native instance is stateless and may be shared freely.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarvent::agent::server {

// Attributes of a path, symbolic links followed.
struct FileInfo {
  bool exists = false;
  bool directory = false;
  bool regular = false;
  bool symlink = false;       // the entry itself is a link (its target gave the rest)
  int64_t lastModified = 0;   // milliseconds since 1970-01-01 UTC
  int64_t modifiedNanos = 0;  // the same time in nanoseconds, for change detection
  int64_t length = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

struct DirEntry {
  std::string name;
  FileInfo info;
};

class FileSystem {
 public:
  // Decides on a name alone whether an entry is worth its attributes.
  using NameFilter = std::function<bool(std::string_view name)>;

  virtual ~FileSystem() = default;

  // The entries of `dir` (without "." and ".."), sorted by name; entries whose attributes
  // cannot be read are left out. nullopt when the directory cannot be listed.
  virtual std::optional<std::vector<DirEntry>> list(const std::string& dir,
                                                    const NameFilter* names = nullptr) const = 0;
  virtual FileInfo stat(const std::string& path) const = 0;
  // Absolute, with links, "." and ".." resolved as far as the path exists; throws
  // std::runtime_error with the system's message when it cannot be resolved.
  virtual std::string canonical(const std::string& path) const = 0;

  // The host's file system; shared, thread-safe.
  static std::shared_ptr<const FileSystem> native();
};

using FileSystemPtr = std::shared_ptr<const FileSystem>;

// Remembers full listings and attribute queries for the length of one detection cycle, so that
// nested observers of one tree list each directory once per cycle; a filtered listing uses a
// full one when there is one and is not remembered otherwise. Not thread-safe; made and
// dropped by the cycle that uses it.
class CycleFileSystem final : public FileSystem {
 public:
  explicit CycleFileSystem(const FileSystem& base) : base_(base) {}
  std::optional<std::vector<DirEntry>> list(const std::string& dir,
                                            const NameFilter* names = nullptr) const override;
  FileInfo stat(const std::string& path) const override;
  std::string canonical(const std::string& path) const override { return base_.canonical(path); }

 private:
  const FileSystem& base_;
  mutable std::unordered_map<std::string, std::optional<std::vector<DirEntry>>> listings_;
  mutable std::unordered_map<std::string, FileInfo> stats_;
};

}  // namespace zarvent::agent::server
