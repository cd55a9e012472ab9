// The worker pool of the long-running route tasks: no standing threads and no upper bound; a
// task runs at once on an idle worker or on a new thread (tasks are never queued) and a worker
// that stays idle for the idle time ends. The pool must outlive the tasks it runs; its
// destructor shuts it down and waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>

namespace zarvent::agent::server {

// A task handed to a pool that was shut down.
class RejectedTask : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idleTime = std::chrono::seconds(60));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` at once; throws RejectedTask after shutdownNow().
  void execute(std::function<void()> task);
  // For a task that its caller runs on a thread of its own instead: the pool counts that
  // thread as one of its running tasks while the returned token lives, so that its destructor
  // waits for it as for the others. Throws RejectedTask after shutdownNow().
  std::shared_ptr<void> lease();
  // Accepts no new task and asks the running ones to stop (stopToken()); does not wait.
  void shutdownNow();
  bool isShutdown() const;
  // Set by shutdownNow(); long tasks look at it between steps.
  std::stop_token stopToken() const { return stop_.get_token(); }

  size_t threadCount() const;  // leased threads included
  size_t idleCount() const;

 private:
  void work(std::function<void()> task);

  const std::chrono::milliseconds idleTime_;
  mutable std::mutex mutex_;
  std::condition_variable handedOver_;
  std::condition_variable allEnded_;
  std::deque<std::function<void()>> handoff_;  // never longer than idle_
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool shutdown_ = false;
  std::stop_source stop_;
};

}  // namespace zarvent::agent::server
