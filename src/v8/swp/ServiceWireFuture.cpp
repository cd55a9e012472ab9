/*
 * Holds the outcome of one asynchronous operation and passes it to waiting threads and listeners.
 * The setters and cancel() go through complete(), where the first caller wins and later ones get
 * false. One mutex guards the state, result, cause and listener list, and listeners run outside
 * it.
 */
#include "v8/swp/ServiceWireFuture.h"

namespace zarvent::v8::swp {

ServiceWireFuture::ServiceWireFuture(std::shared_ptr<IServiceWireConnection> connection,
                                     bool cancellable)
    : connection_(std::move(connection)), cancellable_(cancellable) {}

// For a future that the connection itself owns, where a strong reference would form a cycle.
ServiceWireFuture::ServiceWireFuture(std::weak_ptr<IServiceWireConnection> connection,
                                     bool cancellable)
    : weakConnection_(std::move(connection)), cancellable_(cancellable) {}

ServiceWireFuture& ServiceWireFuture::awaitUninterruptibly() {
  std::unique_lock lock(mutex_);
  // The loop guards against spurious wake-ups of the condition variable.
  while (state_ == State::INPROCESS) {
    ++waiters_;
    done_.wait(lock);
    --waiters_;
  }
  return *this;
}

bool ServiceWireFuture::await(std::chrono::milliseconds timeout) {
  // Fixed once, so a spurious wake-up does not lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (state_ == State::INPROCESS) {
    ++waiters_;
    auto status = done_.wait_until(lock, deadline);
    --waiters_;
    if (status == std::cv_status::timeout) break;
  }
  // Read again under the lock, so a completion that arrives just as the time runs out still
  // counts. A time-out leaves the future pending.
  return state_ != State::INPROCESS;
}

// Moves the outcome in only if the future is still pending, so a late result cannot replace the
// first one.
bool ServiceWireFuture::complete(State state, std::any* result, core::ExceptionPtr* cause) {
  std::vector<std::function<void(ServiceWireFuture&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::INPROCESS) return false;
    if (result) result_ = std::move(*result);
    if (cause) cause_ = std::move(*cause);
    state_ = state;
    if (waiters_ >= 1) done_.notify_all();
    listeners.swap(listeners_);
  }
  // Without the lock, a listener may call back into this future, for example getCause(), without
  // deadlock. Listeners run on the completing thread, in the order they were added.
  for (auto& l : listeners) {
    try {
      l(*this);
    } catch (...) {
      // A listener's failure must not undo or hide the completion.
    }
  }
  return true;
}

bool ServiceWireFuture::cancel() {
  if (!cancellable_) return false;
  return complete(State::CANCELLED, nullptr, nullptr);
}

bool ServiceWireFuture::setSuccess() { return complete(State::SUCCEEDED, nullptr, nullptr); }

bool ServiceWireFuture::setResult(std::any result) {
  return complete(State::SUCCEEDED, &result, nullptr);
}

bool ServiceWireFuture::setFailure(core::ExceptionPtr cause) {
  return complete(State::FAILED, nullptr, &cause);
}

// Wakes no waiter and runs no listener, so it fits only a future that nobody waits on or listens
// to yet.
void ServiceWireFuture::failNow(core::ExceptionPtr cause) {
  std::lock_guard lock(mutex_);
  state_ = State::FAILED;
  cause_ = std::move(cause);
}

ServiceWireFuture::State ServiceWireFuture::getState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::any ServiceWireFuture::getResult() const {
  std::lock_guard lock(mutex_);
  return result_;
}

core::ExceptionPtr ServiceWireFuture::getCause() const {
  std::lock_guard lock(mutex_);
  return cause_;
}

// Null when the future was made without a connection or the weakly held one is gone.
std::shared_ptr<IServiceWireConnection> ServiceWireFuture::getConnection() const {
  return connection_ ? connection_ : weakConnection_.lock();
}

void ServiceWireFuture::addListener(std::function<void(ServiceWireFuture&)> listener) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::INPROCESS) {
      listeners_.push_back(std::move(listener));
      return;
    }
  }
  // Already complete: the listener runs at once on the caller's thread, and here its exceptions
  // reach the caller.
  listener(*this);
}

}  // namespace zarvent::v8::swp
