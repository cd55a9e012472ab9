// Schedules the connection's timed tasks (keep-alive idle checks, deadlines) on a general-purpose
// timer and remembers the ones still pending, so stop() can cancel them when the connector shuts
// down. The timer itself belongs to whoever made it and is not stopped here. Thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "v8/core/Timer.h"

namespace zarvent::v8::swp::internal {

class TimerAdapter;

class TimeoutImpl {
 public:
  // Keeps the task from running if it has not started; the handle stays listed.
  void cancel();
  bool isCancelled() const;

 private:
  friend class TimerAdapter;
  std::shared_ptr<core::TimerTask> entry_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
};

class TimerAdapter : public std::enable_shared_from_this<TimerAdapter> {
 public:
  explicit TimerAdapter(std::shared_ptr<core::Timer> timer) : timer_(std::move(timer)) {}

  // Passes on the timer's refusals: IllegalArgumentException for a negative delay,
  // IllegalStateException for a stopped timer (the handle is then listed all the same).
  std::shared_ptr<TimeoutImpl> newTimeout(std::function<void(TimeoutImpl&)> task,
                                          std::chrono::milliseconds delay);
  // Cancels every handle still pending and returns them; the list is not emptied.
  std::vector<std::shared_ptr<TimeoutImpl>> stop();
  const std::shared_ptr<core::Timer>& timer() const { return timer_; }

 private:
  void expired(const std::shared_ptr<TimeoutImpl>& handle);

  std::shared_ptr<core::Timer> timer_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<TimeoutImpl>> timeouts_;
};

}  // namespace zarvent::v8::swp::internal
