#include "agent/server/PauseGate.h"

namespace zarvent::agent::server {

bool PauseGate::pause(const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  const unsigned long resumes = resumes_;
  while (held_) {
    opened_.wait_for(lock, std::chrono::milliseconds(250));
    if (resumes_ != resumes) return false;
    if (held_ && cancelled) {
      lock.unlock();
      bool left = cancelled();
      lock.lock();
      if (left) return false;
    }
  }
  if (resumes_ != resumes) return false;
  held_ = true;
  return true;
}

void PauseGate::resume() {
  {
    std::lock_guard lock(mutex_);
    ++resumes_;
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
