// A section: the name of a group of files entries that share one file watcher, one position-store
// file and one lock. There is one Section object per name, handed out by a SectionRegistry;
// sections and their locks are never removed, so they outlive every configuration reload. The
// registry must outlive the sections it hands out (the process-wide one lives until exit).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zarvent::agent::server {

class Section;
using SectionPtr = std::shared_ptr<const Section>;

class Section {
 public:
  explicit Section(std::string name) : name_(std::move(name)) {}
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  const std::string& getName() const { return name_; }
  // The section lock, taken without waiting by a record request. Reentrant.
  std::recursive_mutex& getLock() const { return lock_; }
  // The section's own object lock, held by an acknowledgement of the section while it commits;
  // apart from getLock(), so an acknowledgement never waits for a running record request.
  std::recursive_mutex& getObjectLock() const { return objectLock_; }

  // Equal names (exact comparison) make equal sections.
  bool operator==(const Section& other) const { return name_ == other.name_; }
  // 205 + the name's text hash, wrapping.
  int32_t hashCode() const;

  // The process-wide registry's section of that name; nullptr for no name.
  static SectionPtr byName(const std::optional<std::string>& name);
  // As byName(), for a name a client sent: a name never configured is not registered.
  static SectionPtr find(const std::optional<std::string>& name);

 private:
  std::string name_;
  mutable std::recursive_mutex lock_;
  mutable std::recursive_mutex objectLock_;
};

// Name → Section, created on first request, guarded by its own lock (held only inside byName).
class SectionRegistry {
 public:
  SectionRegistry() = default;
  SectionRegistry(const SectionRegistry&) = delete;
  SectionRegistry& operator=(const SectionRegistry&) = delete;

  SectionPtr byName(const std::optional<std::string>& name);
  // The registered section of that name, else a section of its own that is not registered (it
  // has no watcher, and a request's name costs no memory once the request ends); nullptr for no
  // name.
  SectionPtr find(const std::optional<std::string>& name);
  // The one registry of the process, behind Section::byName.
  static SectionRegistry& global();

 private:
  std::mutex lock_;
  std::map<std::string, SectionPtr, std::less<>> sections_;
};

}  // namespace zarvent::agent::server
