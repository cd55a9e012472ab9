#include "agent/server/PauseGate.h"

namespace zarvent::agent::server {

void PauseGate::pause() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return !held_; });
  held_ = true;
}

void PauseGate::resume() {
  {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    held_ = false;
  }
  opened_.notify_all();
}

void PauseGate::waitForUnpause() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return !held_; });
}

bool PauseGate::isPaused() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace zarvent::agent::server
