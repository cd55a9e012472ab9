// Tests on directory entries that decide which files an observer or a listing sees. Filters are
// immutable and shared; a filter's identity (its address) names a watch request, so two filters
// made separately are different requests even when they test alike.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/FileSystem.h"

namespace zarvent::agent::server {

class FileFilter {
 public:
  virtual ~FileFilter() = default;
  // Cheap pre-test on the name alone; false means accept() would be false too.
  virtual bool acceptName(std::string_view name) const {
    (void)name;
    return true;
  }
  virtual bool accept(std::string_view name, const FileInfo& info) const = 0;
  // Whether only regular files can pass (the observer then stays on one directory level).
  virtual bool regularFilesOnly() const { return false; }
  // The moment (milliseconds since 1970-01-01 UTC) from which accept() of an entry that passed
  // may answer differently although the entry did not change; INT64_MAX for never.
  virtual int64_t acceptedUntil(const FileInfo& info) const {
    (void)info;
    return INT64_MAX;
  }
};

using FileFilterPtr = std::shared_ptr<const FileFilter>;

// "*" stands for any run of characters (the empty run too), "?" for exactly one character.
bool wildcardMatch(std::string_view pattern, std::string_view text, bool ignoreCase);

class RegularFileFilter final : public FileFilter {
 public:
  bool accept(std::string_view, const FileInfo& info) const override { return info.regular; }
  bool regularFilesOnly() const override { return true; }
};

class NameFileFilter final : public FileFilter {
 public:
  explicit NameFileFilter(std::string name) : name_(std::move(name)) {}
  bool acceptName(std::string_view name) const override { return name == name_; }
  bool accept(std::string_view name, const FileInfo&) const override { return name == name_; }

 private:
  std::string name_;
};

class WildcardFileFilter final : public FileFilter {
 public:
  WildcardFileFilter(std::string pattern, bool ignoreCase)
      : pattern_(std::move(pattern)), ignoreCase_(ignoreCase) {}
  bool acceptName(std::string_view name) const override {
    return wildcardMatch(pattern_, name, ignoreCase_);
  }
  bool accept(std::string_view name, const FileInfo&) const override { return acceptName(name); }

 private:
  std::string pattern_;
  bool ignoreCase_;
};

// Accepts entries modified strictly later than `age` milliseconds before the moment of the test.
class LastModifiedFileFilter final : public FileFilter {
 public:
  explicit LastModifiedFileFilter(int64_t ageMillis) : age_(ageMillis) {}
  bool accept(std::string_view name, const FileInfo& info) const override;
  int64_t acceptedUntil(const FileInfo& info) const override;

 private:
  int64_t age_;
};

// All filters accept, asked in list order.
class AndFileFilter final : public FileFilter {
 public:
  explicit AndFileFilter(std::vector<FileFilterPtr> filters) : filters_(std::move(filters)) {}
  bool acceptName(std::string_view name) const override;
  bool accept(std::string_view name, const FileInfo& info) const override;
  bool regularFilesOnly() const override;
  int64_t acceptedUntil(const FileInfo& info) const override;

 private:
  std::vector<FileFilterPtr> filters_;
};

}  // namespace zarvent::agent::server
