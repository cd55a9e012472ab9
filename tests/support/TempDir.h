// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarvent::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zarvent-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `content` to the file `name` below the directory, creating parent directories.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  // The whole content of the file `name` below the directory ("" when it does not exist).
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file, "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The names of the entries of directory `dir`, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

}  // namespace zarvent::testing
