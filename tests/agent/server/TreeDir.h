// A temporary directory tree for watcher tests (links, ages, renames), removed with everything in
// it at the end.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zarvent::testing {

// Creates a uniquely named directory on disk and changes the tree below it through paths relative
// to that root. The helpers that create or extend files return the full path, ready for the code
// under test. Copying is deleted because the destructor removes the tree, and a second owner would
// delete it under the first.
class TreeDir {
 public:
  TreeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarvent-XXXXXX").string();
    // The unique name is written into tmpl itself, which is why tmpl is used as the path
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so that paths built here equal the paths the watchers report.
    path_ = std::filesystem::canonical(tmpl).string();
  }
  ~TreeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TreeDir(const TreeDir&) = delete;
  TreeDir& operator=(const TreeDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  std::string mkdir(const std::string& rel) const {
    std::filesystem::create_directories(*this / rel);
    return *this / rel;
  }
  std::string write(const std::string& rel, const std::string& content) const {
    auto p = std::filesystem::path(*this / rel);
    // Creates the parents, so a nested rel works in one call. append has no such step and needs
    // the directory to exist.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p.string();
  }
  std::string append(const std::string& rel, const std::string& content) const {
    std::ofstream(*this / rel, std::ios::binary | std::ios::app) << content;
    return *this / rel;
  }
  void remove(const std::string& rel) const { std::filesystem::remove_all(*this / rel); }
  void rename(const std::string& from, const std::string& to) const {
    std::filesystem::rename(*this / from, *this / to);
  }
  void symlink(const std::string& target, const std::string& rel) const {
    // The target is stored as given, not joined to the root. A relative target is resolved from
    // the link's own directory.
    std::filesystem::create_symlink(target, *this / rel);
  }
  // Sets the modification time to `seconds` seconds before now.
  void age(const std::string& rel, long seconds) const {
    auto now = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // Access and modification time get the same value, split into whole seconds and the rest:
    // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ns / 1'000'000'000;
    ts[0].tv_nsec = ts[1].tv_nsec = ns % 1'000'000'000;
    ::utimensat(AT_FDCWD, (*this / rel).c_str(), ts, 0);
  }

 private:
  std::string path_;
};

}  // namespace zarvent::testing
