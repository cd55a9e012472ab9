// Tells which entries of watched directories changed since they were last asked about, so that
// an observer of a large directory looks again only at those instead of listing it whole. One
// feed serves the one-level observers of one file watcher and is used under that watcher's lock
// only; it must outlive their subscriptions. On Linux it reads inotify; where the system gives
// no such service open() returns null and observers list their directories every time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zarvent::agent::server {

class ChangeFeed {
 public:
  // What a subscriber missed: the names of changed entries, or that it cannot be told (the
  // system dropped events, or the directory itself went away or moved) and the directory must
  // be listed whole.
  struct Changes {
    bool whole = false;
    std::set<std::string> names;
  };

  // A feed, or null when none can be had.
  static std::unique_ptr<ChangeFeed> open();
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Starts noting changes of the entries of directory `dir` (links followed); returns the
  // subscription, or -1 when the directory cannot be watched.
  int subscribe(const std::string& dir);
  void unsubscribe(int subscription);
  // Whether the subscription still watches its directory (false once it went away).
  bool alive(int subscription) const;
  // Everything noted for the subscription since its last take, after reading what the system
  // has queued.
  Changes take(int subscription);

 private:
  explicit ChangeFeed(int fd) : fd_(fd) {}
  void drain();

  struct Subscriber {
    int wd = -1;
    bool alive = true;
    Changes changes;
  };
  int fd_;
  int next_ = 0;
  std::map<int, Subscriber> subscribers_;
  std::unordered_map<int, std::vector<int>> byWatch_;  // watch descriptor -> subscriptions
  std::vector<char> buffer_;
};

}  // namespace zarvent::agent::server
