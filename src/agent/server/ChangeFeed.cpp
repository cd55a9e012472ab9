/*
 * Sorts the inotify event queue into sets of changed entry names, one per subscription.
 * subscribe() ties a subscription number to a kernel watch, and take() first drains the queue for
 * every subscriber, then hands over and resets the share of the one that asked. Without Linux,
 * open() gives null and take() answers that the directory must be listed whole.
 */
#include "agent/server/ChangeFeed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace zarvent::agent::server {

#if defined(__linux__)

namespace {

constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

std::unique_ptr<ChangeFeed> ChangeFeed::open() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ChangeFeed>(new ChangeFeed(fd));
}

ChangeFeed::~ChangeFeed() { ::close(fd_); }

int ChangeFeed::subscribe(const std::string& dir) {
  const int wd = ::inotify_add_watch(fd_, dir.c_str(), kEntryEvents | kSelfEvents | IN_ONLYDIR);
  if (wd < 0) return -1;
  const int id = next_++;
  subscribers_[id].wd = wd;
  // The kernel gives the same descriptor when one directory is added twice to the same fd, so
  // several subscriptions can share a wd and each event is passed to all of them.
  byWatch_[wd].push_back(id);
  return id;
}

void ChangeFeed::unsubscribe(int subscription) {
  auto it = subscribers_.find(subscription);
  if (it == subscribers_.end()) return;
  const int wd = it->second.wd;
  const bool alive = it->second.alive;
  subscribers_.erase(it);
  auto w = byWatch_.find(wd);
  if (w == byWatch_.end()) return;
  std::erase(w->second, subscription);
  if (w->second.empty()) {
    byWatch_.erase(w);
    // Runs only for the last subscriber, and not after IN_IGNORED, when the kernel has already
    // dropped the watch. The IN_IGNORED that this call queues finds no entry in byWatch_ and is
    // skipped.
    if (alive) ::inotify_rm_watch(fd_, wd);
  }
}

bool ChangeFeed::alive(int subscription) const {
  auto it = subscribers_.find(subscription);
  return it != subscribers_.end() && it->second.alive;
}

void ChangeFeed::drain() {
  if (buffer_.empty()) buffer_.resize(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more queued
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(n);) {
      inotify_event e;
      // Copied out because an event in the char buffer need not be aligned for the struct.
      std::memcpy(&e, buffer_.data() + at, sizeof e);
      const char* name = buffer_.data() + at + sizeof(inotify_event);
      at += sizeof(inotify_event) + e.len;
      // An overflow event belongs to no watch, so it must be handled before the lookup by
      // descriptor.
      if (e.mask & IN_Q_OVERFLOW) {
        for (auto& [id, s] : subscribers_) s.changes.whole = true;
        continue;
      }
      auto w = byWatch_.find(e.wd);
      if (w == byWatch_.end()) continue;
      if (e.mask & kSelfEvents) {
        for (int id : w->second) {
          Subscriber& s = subscribers_[id];
          s.changes.whole = true;
          if (e.mask & IN_IGNORED) s.alive = false;
        }
        if (e.mask & IN_IGNORED) byWatch_.erase(w);
        continue;
      }
      if (e.len == 0) continue;
      // e.len counts the NUL padding after the name, so the name ends at the first NUL.
      const std::string entry(name, ::strnlen(name, e.len));
      for (int id : w->second) {
        Changes& c = subscribers_[id].changes;
        if (!c.whole) c.names.insert(entry);
      }
    }
  }
}

ChangeFeed::Changes ChangeFeed::take(int subscription) {
  drain();
  auto it = subscribers_.find(subscription);
  if (it == subscribers_.end()) return Changes{true, {}};
  Changes out = std::move(it->second.changes);
  it->second.changes = Changes{};
  if (out.whole) out.names.clear();
  return out;
}

#else

std::unique_ptr<ChangeFeed> ChangeFeed::open() { return nullptr; }
ChangeFeed::~ChangeFeed() = default;
int ChangeFeed::subscribe(const std::string&) { return -1; }
void ChangeFeed::unsubscribe(int) {}
bool ChangeFeed::alive(int) const { return false; }
void ChangeFeed::drain() {}
ChangeFeed::Changes ChangeFeed::take(int) { return Changes{true, {}}; }

#endif

}  // namespace zarvent::agent::server
