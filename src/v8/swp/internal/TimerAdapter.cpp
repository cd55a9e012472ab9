#include "v8/swp/internal/TimerAdapter.h"

#include <algorithm>

namespace zarvent::v8::swp::internal {

void TimeoutImpl::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = entry_ && entry_->cancel();
}

bool TimeoutImpl::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::shared_ptr<TimeoutImpl> TimerAdapter::newTimeout(std::function<void(TimeoutImpl&)> task,
                                                      std::chrono::milliseconds delay) {
  auto handle = std::make_shared<TimeoutImpl>();
  {
    std::lock_guard lock(mutex_);
    timeouts_.push_back(handle);
  }
  std::weak_ptr<TimerAdapter> owner = weak_from_this();
  std::weak_ptr<TimeoutImpl> weak = handle;
  auto entry = timer_->schedule(
      [owner, weak, task = std::move(task)] {
        auto h = weak.lock();
        if (!h) return;
        if (auto o = owner.lock()) o->expired(h);
        task(*h);
      },
      delay);
  std::lock_guard lock(handle->mutex_);
  handle->entry_ = std::move(entry);
  return handle;
}

void TimerAdapter::expired(const std::shared_ptr<TimeoutImpl>& handle) {
  std::lock_guard lock(mutex_);
  auto it = std::find(timeouts_.begin(), timeouts_.end(), handle);
  if (it != timeouts_.end()) timeouts_.erase(it);
}

std::vector<std::shared_ptr<TimeoutImpl>> TimerAdapter::stop() {
  std::vector<std::shared_ptr<TimeoutImpl>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.assign(timeouts_.begin(), timeouts_.end());
  }
  for (auto& h : pending) h->cancel();
  return pending;
}

}  // namespace zarvent::v8::swp::internal
