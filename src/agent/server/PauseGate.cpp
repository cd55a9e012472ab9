#include "agent/server/PauseGate.h"

namespace zarvent::agent::server {

namespace {
// How often a waiter asks whether its caller has left.
constexpr std::chrono::milliseconds kCancelCheck{250};
}  // namespace

bool PauseGate::pause(const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  while (held_) {
    if (!cancelled) {
      opened_.wait(lock, [this] { return !held_; });
      break;
    }
    opened_.wait_for(lock, kCancelCheck);
    if (!held_) break;
    lock.unlock();
    bool left = cancelled();
    lock.lock();
    if (left) return false;
  }
  held_ = true;
  return true;
}

void PauseGate::resume() {
  {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    held_ = false;
    ++opens_;
  }
  opened_.notify_all();
}

void PauseGate::waitForUnpause() {
  std::unique_lock lock(mutex_);
  const unsigned long opens = opens_;
  opened_.wait(lock, [this, opens] { return !held_ || opens_ != opens; });
}

bool PauseGate::waitForUnpause(const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  const unsigned long opens = opens_;
  while (held_ && opens_ == opens) {
    opened_.wait_for(lock, kCancelCheck);
    if (!held_ || opens_ != opens) break;
    lock.unlock();
    bool left = cancelled && cancelled();
    lock.lock();
    if (left) return false;
  }
  return true;
}

bool PauseGate::isPaused() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace zarvent::agent::server
