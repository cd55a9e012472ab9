// Objects with a lifecycle whose failures listeners hear of. Listeners are added, never removed;
// a notification walks the list as it was when the notification began.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "v8/ras/V8Exception.h"

namespace zarvent::v8::ras {

class IV8LifecycleListener {
 public:
  virtual ~IV8LifecycleListener() = default;
  virtual void onException(const V8Exception& failure) = 0;
};

class IV8Lifecycle {
 public:
  virtual ~IV8Lifecycle() = default;
  virtual void addLifecycleListener(std::shared_ptr<IV8LifecycleListener> listener) = 0;
};

class AbstractV8Lifecycle : public IV8Lifecycle {
 public:
  void addLifecycleListener(std::shared_ptr<IV8LifecycleListener> listener) override;
  void notifyOnException(const V8Exception& failure);

 private:
  using List = std::vector<std::shared_ptr<IV8LifecycleListener>>;
  std::mutex lock_;
  std::shared_ptr<const List> listeners_ = std::make_shared<const List>();
};

}  // namespace zarvent::v8::ras
