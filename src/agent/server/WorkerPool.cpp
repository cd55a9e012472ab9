/*
 * Runs tasks on detached threads that are counted rather than joined. One mutex guards the
 * counters, the handoff queue and the shutdown flag, and the destructor waits until the thread
 * count falls to zero.
 */
#include "agent/server/WorkerPool.h"

#include <thread>

namespace zarvent::agent::server {

WorkerPool::WorkerPool(std::chrono::milliseconds idleTime) : idleTime_(idleTime) {}

WorkerPool::~WorkerPool() {
  shutdownNow();
  std::unique_lock lock(mutex_);
  allEnded_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::execute(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (shutdown_) throw RejectedTask("worker pool is shut down");
  // A notified worker still counts as idle until it wakes, so idle_ alone would promise it twice.
  // With idle_ 2 and one task waiting, one worker is free; with two waiting, a new thread starts.
  if (idle_ > handoff_.size()) {
    handoff_.push_back(std::move(task));
    handedOver_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread(&WorkerPool::work, this, std::move(task)).detach();
  } catch (...) {
    // Without this rollback a failed thread start would leave the destructor waiting forever.
    --threads_;
    throw;
  }
}

std::shared_ptr<void> WorkerPool::lease() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) throw RejectedTask("worker pool is shut down");
    ++threads_;
  }
  // The deleter runs for a null pointer too, once the last copy of the token is gone.
  return std::shared_ptr<void>(nullptr, [this](void*) {
    std::lock_guard lock(mutex_);
    if (--threads_ == 0) allEnded_.notify_all();
  });
}

void WorkerPool::work(std::function<void()> task) {
  for (;;) {
    try {
      task();
    } catch (...) {
      // A task reports its own failures; one that escapes must not end the worker's process.
    }
    task = nullptr;
    std::unique_lock lock(mutex_);
    ++idle_;
    handedOver_.wait_for(lock, idleTime_, [this] { return !handoff_.empty() || shutdown_; });
    --idle_;
    // The queue decides, not the shutdown flag, so a task handed over before shutdown still runs.
    if (handoff_.empty()) {
      if (--threads_ == 0) allEnded_.notify_all();
      return;
    }
    task = std::move(handoff_.front());
    handoff_.pop_front();
  }
}

void WorkerPool::shutdownNow() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
  }
  stop_.request_stop();
  handedOver_.notify_all();
}

bool WorkerPool::isShutdown() const {
  std::lock_guard lock(mutex_);
  return shutdown_;
}

size_t WorkerPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

size_t WorkerPool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace zarvent::agent::server
