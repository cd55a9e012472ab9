// A general-purpose timer: one thread that runs one-shot tasks at their due time, in due-time
// order (equal times in scheduling order). A task can be cancelled until it starts. An error a
// task raises is swallowed so later tasks still run. cancel() drops every pending task, ends the
// thread and refuses new tasks with IllegalStateException; the destructor does the same. A task
// may cancel or even destroy its own timer; the thread then ends by itself. The thread starts
// with the first task. Task handles may outlive the timer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zarvent::v8::core {

class TimerTask {
 public:
  // True when this call kept the task from running (it was scheduled and had not started).
  bool cancel();
  bool isCancelled() const;

  struct Impl;
  explicit TimerTask(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

class Timer {
 public:
  explicit Timer(std::string name = "timer");
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Runs `task` once after `delay`; a negative delay is IllegalArgumentException, a cancelled
  // timer refuses with IllegalStateException.
  std::shared_ptr<TimerTask> schedule(std::function<void()> task, std::chrono::milliseconds delay);
  // Drops every pending task and ends the thread (without waiting when called from a task).
  void cancel();
  bool isCancelled() const;
  // True on the timer's own thread.
  bool inTimerThread() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarvent::v8::core
