// Lock annotations that clang's -Wthread-safety checks (other compilers see nothing), and the
// annotated mutex and holders the analysis needs: it does not know std::mutex or std::lock_guard.
// A field marked ZARVENT_GUARDED_BY(m) may only be touched while m is held; a function marked
// ZARVENT_REQUIRES(m) only be called so. A holder must not outlive the lock it holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZARVENT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZARVENT_THREAD_ANNOTATION(x)
#endif

#define ZARVENT_CAPABILITY(x) ZARVENT_THREAD_ANNOTATION(capability(x))
#define ZARVENT_SCOPED_CAPABILITY ZARVENT_THREAD_ANNOTATION(scoped_lockable)
#define ZARVENT_GUARDED_BY(x) ZARVENT_THREAD_ANNOTATION(guarded_by(x))
#define ZARVENT_REQUIRES(...) ZARVENT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZARVENT_ACQUIRE(...) ZARVENT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZARVENT_RELEASE(...) ZARVENT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZARVENT_TRY_ACQUIRE(...) ZARVENT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZARVENT_EXCLUDES(...) ZARVENT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZARVENT_ACQUIRED_BEFORE(...) ZARVENT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ZARVENT_NO_THREAD_SAFETY_ANALYSIS ZARVENT_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zarvent::base {

class ZARVENT_CAPABILITY("mutex") Mutex {
 public:
  void lock() ZARVENT_ACQUIRE() { mutex_.lock(); }
  void unlock() ZARVENT_RELEASE() { mutex_.unlock(); }
  bool try_lock() ZARVENT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds any annotated lock (a Mutex, or a class that is its own lock) for its scope.
template <typename Lockable>
class ZARVENT_SCOPED_CAPABILITY Hold {
 public:
  explicit Hold(Lockable& lockable) ZARVENT_ACQUIRE(lockable) : lockable_(lockable) {
    lockable_.lock();
  }
  ~Hold() ZARVENT_RELEASE() { lockable_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Lockable& lockable_;
};

// Holds a Mutex for its scope; can let go of it and take it again, and waits on condition
// variables under it (the mutex is held again whenever a wait returns).
class ZARVENT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZARVENT_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() ZARVENT_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() ZARVENT_RELEASE() { lock_.unlock(); }
  void lock() ZARVENT_ACQUIRE() { lock_.lock(); }

  // Until a notification or a spurious wake-up: callers test their condition again.
  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  // As wait(), but false once `until` has passed.
  template <typename Clock, typename Duration>
  bool waitUntil(std::condition_variable& cv,
                 const std::chrono::time_point<Clock, Duration>& until) {
    return cv.wait_until(lock_, until) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace zarvent::base
