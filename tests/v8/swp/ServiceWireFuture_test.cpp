#include "v8/swp/ServiceWireFuture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "v8/core/CoreExceptions.h"
#include "v8/swp/internal/TimerAdapter.h"

namespace zarvent::v8::swp {
namespace {

using namespace std::chrono_literals;

TEST(ServiceWireFutureTest, CompletesOnceAndWakesWaiters) {
  auto f = std::make_shared<ServiceWireFuture>(nullptr, true);
  std::thread completer([f] {
    std::this_thread::sleep_for(50ms);
    f->setResult(42);
  });
  f->awaitUninterruptibly();
  completer.join();
  EXPECT_TRUE(f->isSuccess());
  EXPECT_EQ(f->getResultAs<int>(), 42);
  EXPECT_FALSE(f->setFailure(std::make_shared<core::IllegalStateException>()));
  EXPECT_FALSE(f->cancel());
  EXPECT_FALSE(f->getCause());
  EXPECT_TRUE(f->await(0ms));
}

TEST(ServiceWireFutureTest, CancelFailureAndListeners) {
  ServiceWireFuture cancellable(nullptr, true);
  EXPECT_TRUE(cancellable.cancel());
  EXPECT_FALSE(cancellable.setResult(1));
  EXPECT_EQ(cancellable.getState(), ServiceWireFuture::State::CANCELLED);
  EXPECT_FALSE(cancellable.getResult().has_value());

  ServiceWireFuture handshake(nullptr, false);
  EXPECT_FALSE(handshake.cancel());
  EXPECT_EQ(handshake.getState(), ServiceWireFuture::State::INPROCESS);
  EXPECT_FALSE(handshake.await(10ms));
  int calls = 0;
  handshake.addListener([&](ServiceWireFuture& f) {
    ++calls;
    EXPECT_TRUE(f.isFailed());
  });
  EXPECT_TRUE(handshake.setFailure(nullptr));
  EXPECT_TRUE(handshake.isFailed());
  EXPECT_FALSE(handshake.getCause());
  handshake.addListener([&](ServiceWireFuture&) { ++calls; });
  EXPECT_EQ(calls, 2);

  FailedServiceWireFuture failed(nullptr, std::make_shared<core::IllegalStateException>());
  EXPECT_TRUE(failed.awaitUninterruptibly().isFailed());
  EXPECT_FALSE(failed.cancel());
}

TEST(TimerAdapterTest, ListsPendingTimeoutsAndCancelsThemOnStop) {
  auto timer = std::make_shared<core::Timer>();
  auto adapter = std::make_shared<internal::TimerAdapter>(timer);
  EXPECT_TRUE(adapter->stop().empty());
  std::promise<void> ran;
  auto quick = adapter->newTimeout([&](internal::TimeoutImpl&) { ran.set_value(); }, 0ms);
  ran.get_future().wait();
  std::this_thread::sleep_for(20ms);
  quick->cancel();
  EXPECT_FALSE(quick->isCancelled());
  auto slow = adapter->newTimeout([](internal::TimeoutImpl&) { FAIL(); }, 10s);
  auto pending = adapter->stop();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], slow);
  EXPECT_TRUE(slow->isCancelled());
  EXPECT_EQ(adapter->stop().size(), 1u);
  std::promise<void> after;
  adapter->newTimeout([](internal::TimeoutImpl&) { throw std::runtime_error("x"); }, 0ms);
  adapter->newTimeout([&](internal::TimeoutImpl&) { after.set_value(); }, 5ms);
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_THROW(adapter->newTimeout([](internal::TimeoutImpl&) {}, -1ms),
               core::IllegalArgumentException);
  timer->cancel();
  EXPECT_THROW(adapter->newTimeout([](internal::TimeoutImpl&) {}, 1ms),
               core::IllegalStateException);
}

}  // namespace
}  // namespace zarvent::v8::swp
