// The completion handle of a service-wire operation: in process until it succeeds (with or
// without a result), fails (with a cause, possibly absent) or, when cancellable, is cancelled.
// The first completion wins; later ones return false and change nothing. Waiters block in
// awaitUninterruptibly; listeners run once on the completing thread (or at once when added to a
// finished future). Every operation is thread-safe.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "v8/core/Exception.h"

namespace zarvent::v8::swp {

class IServiceWireConnection;

class IServiceWireFuture {
 public:
  virtual ~IServiceWireFuture() = default;
  virtual bool isSuccess() const = 0;
  virtual bool isFailed() const = 0;
  virtual core::ExceptionPtr getCause() const = 0;
};

class ServiceWireFuture : public IServiceWireFuture {
 public:
  enum class State { INPROCESS = 0, SUCCEEDED = 1, CANCELLED = 2, FAILED = 3 };

  ServiceWireFuture(std::shared_ptr<IServiceWireConnection> connection, bool cancellable);
  // A future that refers to its connection without keeping it alive (a connection's own close
  // future).
  ServiceWireFuture(std::weak_ptr<IServiceWireConnection> connection, bool cancellable);
  ~ServiceWireFuture() override = default;
  ServiceWireFuture(const ServiceWireFuture&) = delete;
  ServiceWireFuture& operator=(const ServiceWireFuture&) = delete;

  // Blocks until the future is no longer in process; no time limit.
  ServiceWireFuture& awaitUninterruptibly();
  // Waits at most `timeout`; true when the future has finished.
  bool await(std::chrono::milliseconds timeout);

  bool cancel();
  bool setSuccess();
  bool setResult(std::any result);
  bool setFailure(core::ExceptionPtr cause);

  State getState() const;
  bool isDone() const { return getState() != State::INPROCESS; }
  bool isSuccess() const override { return getState() == State::SUCCEEDED; }
  bool isFailed() const override { return getState() == State::FAILED; }
  bool isCancelled() const { return getState() == State::CANCELLED; }
  bool isCancellable() const { return cancellable_; }
  std::any getResult() const;
  template <class T>
  T getResultAs() const {
    auto r = getResult();
    if (auto* v = std::any_cast<T>(&r)) return *v;
    return T{};
  }
  core::ExceptionPtr getCause() const override;
  std::shared_ptr<IServiceWireConnection> getConnection() const;

  // Runs `listener` once when the future finishes (at once when it already has).
  void addListener(std::function<void(ServiceWireFuture&)> listener);

 protected:
  // For the already-failed variants.
  void failNow(core::ExceptionPtr cause);

 private:
  bool complete(State state, std::any* result, core::ExceptionPtr* cause);

  std::shared_ptr<IServiceWireConnection> connection_;
  std::weak_ptr<IServiceWireConnection> weakConnection_;
  const bool cancellable_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::INPROCESS;
  std::any result_;
  core::ExceptionPtr cause_;
  int32_t waiters_ = 0;
  std::vector<std::function<void(ServiceWireFuture&)>> listeners_;
};

using ServiceWireFuturePtr = std::shared_ptr<ServiceWireFuture>;

// Born failed with the given cause; not cancellable.
class FailedServiceWireFuture : public ServiceWireFuture {
 public:
  FailedServiceWireFuture(std::shared_ptr<IServiceWireConnection> connection,
                          core::ExceptionPtr cause)
      : ServiceWireFuture(std::move(connection), false) {
    failNow(std::move(cause));
  }
};

}  // namespace zarvent::v8::swp
