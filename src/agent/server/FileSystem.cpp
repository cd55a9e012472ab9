/*
 * Answers file queries straight from the operating system, and wraps such a source in a cache
 * meant for one detection cycle. The native side turns each stat result into a FileInfo and
 * reports failure as nullopt or an info with exists false, while canonical throws. The cached side
 * asks its base once per path and then repeats that answer, so a cycle sees a steady picture even
 * while files change.
 */
#include "agent/server/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zarvent::agent::server {
namespace {

FileInfo toInfo(const struct stat& st, bool symlink) {
  FileInfo info;
  info.exists = true;
  info.directory = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.symlink = symlink;
  // Seconds are widened before multiplying, so the product is computed in 64 bits. With 5 s and
  // 7,900,000 ns this gives 5,007,900,000 here and 5007 in lastModified, where the division drops
  // the rest.
  info.modifiedNanos = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.lastModified = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  info.length = int64_t(st.st_size);
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

class NativeFileSystem final : public FileSystem {
 public:
  std::optional<std::vector<DirEntry>> list(const std::string& dir,
                                            const NameFilter* names) const override {
    // c_str() would end at an embedded NUL and open a different, shorter path.
    if (dir.empty() || dir.find('\0') != std::string::npos) return std::nullopt;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    int fd = ::dirfd(d);
    std::vector<DirEntry> out;
    while (dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      std::string_view name(n);
      // The name is tested before any stat call, so rejected entries cost no attribute query.
      if (names && !(*names)(name)) continue;
      struct stat st;
      bool link = e->d_type == DT_LNK;
      if (::fstatat(fd, n, &st, 0) != 0) {
        // A dangling link still names an entry; anything else that vanished is skipped.
        if (!(link || e->d_type == DT_UNKNOWN) || ::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
          continue;
        // These attributes are the link's own, since no target could be read; it counts as neither
        // directory nor regular file.
        out.push_back({std::string(name), toInfo(st, true)});
        out.back().info.directory = out.back().info.regular = false;
        continue;
      }
      // Some file systems leave d_type unknown, so only a second look without following links
      // tells whether this is one.
      if (e->d_type == DT_UNKNOWN) {
        struct stat lst;
        link = ::fstatat(fd, n, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
      }
      out.push_back({std::string(name), toInfo(st, link)});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  }

  FileInfo stat(const std::string& path) const override {
    struct stat st;
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
      return {};
    struct stat lst;
    bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    return toInfo(st, link);
  }

  std::string canonical(const std::string& path) const override {
    if (path.find('\0') != std::string::npos) throw std::runtime_error("Invalid file path");
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) throw std::runtime_error(path + ": " + ec.message());
    std::string s = p.string();
    // weakly_canonical keeps a trailing separator of a directory path; drop it.
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
};

}  // namespace

std::optional<std::vector<DirEntry>> CycleFileSystem::list(const std::string& dir,
                                                           const NameFilter* names) const {
  auto it = listings_.find(dir);
  if (it == listings_.end()) {
    // A filtered listing that nobody listed in full yet stays filtered: the names decide
    // before any attributes are read.
    if (names) return base_.list(dir, names);
    // A failed listing is remembered too, as nullopt, and is not tried again by this object.
    it = listings_.emplace(dir, base_.list(dir)).first;
  }
  if (!names || !it->second) return it->second;
  std::vector<DirEntry> out;
  for (const auto& e : *it->second)
    if ((*names)(e.name)) out.push_back(e);
  return out;
}

FileInfo CycleFileSystem::stat(const std::string& path) const {
  auto it = stats_.find(path);
  // A missing path is cached as well: a file created after the first query stays absent here.
  if (it == stats_.end()) it = stats_.emplace(path, base_.stat(path)).first;
  return it->second;
}

std::shared_ptr<const FileSystem> FileSystem::native() {
  // Built once on first use. Callers get the same pointer, which FileWatcher compares with its own
  // to decide whether to use a change feed.
  static const auto instance = std::make_shared<const NativeFileSystem>();
  return instance;
}

}  // namespace zarvent::agent::server
