#include "v8/core/Timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::core {

enum class TaskState { SCHEDULED, RUNNING, DONE, CANCELLED };

struct Timer::Impl {
  std::string name;
  std::mutex mutex;
  std::condition_variable wake;
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>,
           std::shared_ptr<TimerTask::Impl>>
      queue;
  uint64_t nextKey = 0;
  bool cancelled = false;
  std::thread thread;
  std::thread::id threadId;

  void runLoop();
};

struct TimerTask::Impl {
  std::weak_ptr<Timer::Impl> timer;
  std::function<void()> run;
  std::pair<std::chrono::steady_clock::time_point, uint64_t> key;
  TaskState state = TaskState::SCHEDULED;  // guarded by the timer's mutex
  bool cancelledByCall = false;
};

bool TimerTask::cancel() {
  auto timer = impl_->timer.lock();
  if (!timer) return false;
  std::lock_guard lock(timer->mutex);
  if (impl_->state != TaskState::SCHEDULED) return false;
  impl_->state = TaskState::CANCELLED;
  impl_->cancelledByCall = true;
  timer->queue.erase(impl_->key);
  return true;
}

bool TimerTask::isCancelled() const {
  auto timer = impl_->timer.lock();
  if (!timer) return impl_->cancelledByCall;
  std::lock_guard lock(timer->mutex);
  return impl_->cancelledByCall;
}

Timer::Timer(std::string name) : impl_(std::make_shared<Impl>()) { impl_->name = std::move(name); }

Timer::~Timer() {
  cancel();
  std::lock_guard lock(impl_->mutex);
  if (impl_->thread.joinable()) impl_->thread.detach();  // only when a task destroys its timer
}

std::shared_ptr<TimerTask> Timer::schedule(std::function<void()> task,
                                           std::chrono::milliseconds delay) {
  if (delay.count() < 0) throw IllegalArgumentException(std::string("Negative delay."));
  auto t = std::make_shared<TimerTask::Impl>();
  t->timer = impl_;
  t->run = std::move(task);
  std::lock_guard lock(impl_->mutex);
  if (impl_->cancelled) throw IllegalStateException(std::string("Timer already cancelled."));
  t->key = {std::chrono::steady_clock::now() + delay, impl_->nextKey++};
  impl_->queue.emplace(t->key, t);
  if (!impl_->thread.joinable()) {
    impl_->thread = std::thread([impl = impl_] { impl->runLoop(); });
    impl_->threadId = impl_->thread.get_id();
  }
  impl_->wake.notify_all();
  return std::make_shared<TimerTask>(std::move(t));
}

void Timer::cancel() {
  std::thread toJoin;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->cancelled) {
      impl_->cancelled = true;
      for (auto& [key, task] : impl_->queue) task->state = TaskState::CANCELLED;
      impl_->queue.clear();
      impl_->wake.notify_all();
    }
    if (impl_->thread.joinable() && std::this_thread::get_id() != impl_->thread.get_id()) {
      toJoin = std::move(impl_->thread);
    }
  }
  if (toJoin.joinable()) toJoin.join();
}

bool Timer::isCancelled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cancelled;
}

bool Timer::inTimerThread() const {
  std::lock_guard lock(impl_->mutex);
  return std::this_thread::get_id() == impl_->threadId;
}

void Timer::Impl::runLoop() {
  std::unique_lock lock(mutex);
  while (!cancelled) {
    if (queue.empty()) {
      wake.wait(lock);
      continue;
    }
    auto first = queue.begin();
    // A copy: cancel() may erase the node while the wait has the lock released.
    const auto due = first->first.first;
    if (std::chrono::steady_clock::now() < due) {
      wake.wait_until(lock, due);
      continue;
    }
    auto task = first->second;
    queue.erase(first);
    task->state = TaskState::RUNNING;
    auto run = std::move(task->run);
    lock.unlock();
    try {
      run();
    } catch (...) {
      // A failing task must not end the thread that every later task needs.
    }
    run = nullptr;
    lock.lock();
    task->state = TaskState::DONE;
  }
}

}  // namespace zarvent::v8::core
