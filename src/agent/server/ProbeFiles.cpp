#include "agent/server/ProbeFiles.h"

namespace zarvent::agent::server {

void ProbeFiles::add(const std::string& path) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  // Entries removed long enough ago go as new ones come: the map holds the probes open now and
  // those of the last kAfterRemoval.
  while (!removals_.empty() && now - removals_.front().first >= kAfterRemoval) {
    auto it = entries_.find(removals_.front().second);
    if (it != entries_.end() && it->second.open == 0 &&
        it->second.removedAt <= removals_.front().first)
      entries_.erase(it);
    removals_.pop_front();
  }
  ++entries_[path].open;
}

void ProbeFiles::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.open == 0) return;
  if (--it->second.open > 0) return;
  it->second.removed = true;
  it->second.removedAt = Clock::now();
  removals_.emplace_back(it->second.removedAt, path);
}

void ProbeFiles::cancel(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.open == 0) return;
  if (--it->second.open == 0 && !it->second.removed) entries_.erase(it);
}

bool ProbeFiles::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  return it != entries_.end() &&
         (it->second.open > 0 ||
          (it->second.removed && Clock::now() - it->second.removedAt < kAfterRemoval));
}

}  // namespace zarvent::agent::server
