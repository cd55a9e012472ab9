#include "v8/ras/IV8Lifecycle.h"

namespace zarvent::v8::ras {

void AbstractV8Lifecycle::addLifecycleListener(std::shared_ptr<IV8LifecycleListener> listener) {
  std::lock_guard hold(lock_);
  auto copy = std::make_shared<List>(*listeners_);
  copy->push_back(std::move(listener));
  listeners_ = std::move(copy);
}

void AbstractV8Lifecycle::notifyOnException(const V8Exception& failure) {
  std::shared_ptr<const List> snapshot;
  {
    std::lock_guard hold(lock_);
    snapshot = listeners_;
  }
  for (const auto& listener : *snapshot) listener->onException(failure);
}

}  // namespace zarvent::v8::ras
