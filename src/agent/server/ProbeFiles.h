// The probe files the agent's own directory tests create, so that its watchers never take one
// up as a log file (a probe may well match a watched "*.log"). Shared by the Server with the
// tests route and every watcher, which may use it from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zarvent::agent::server {

class ProbeFiles {
 public:
  // How long a removed probe still counts: a detection cycle that listed it before it went away
  // may only come to it after that.
  static constexpr std::chrono::seconds kAfterRemoval{60};

  // Names a probe about to be made, by its directory's canonical path and its file name (the
  // watchers' spelling of it), before it exists.
  void add(const std::string& path);
  // The probe is gone: it still counts for kAfterRemoval.
  void remove(const std::string& path);
  // The probe was not made after all (something else is at its name): it no longer counts.
  void cancel(const std::string& path);
  // Whether `path` is a probe, being made or removed not long ago.
  bool contains(const std::string& path) const;

 private:
  using Clock = std::chrono::steady_clock;
  mutable std::mutex mutex_;
  // How many tests have the probe open; once one removed it, when that was last.
  struct Entry {
    int open = 0;
    bool removed = false;
    Clock::time_point removedAt;
  };
  std::map<std::string, Entry> entries_;
  // Removals in time order, so that old entries go without a look at the others.
  std::deque<std::pair<Clock::time_point, std::string>> removals_;
};

}  // namespace zarvent::agent::server
