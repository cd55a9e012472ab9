#include "v8/core/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::core {
namespace {

using namespace std::chrono_literals;

TEST(TimerTest, RunsTasksInDueOrderAndSurvivesAFailingTask) {
  Timer timer;
  std::mutex m;
  std::vector<int> order;
  std::promise<void> done;
  auto add = [&](int v) {
    std::lock_guard l(m);
    order.push_back(v);
  };
  timer.schedule(
      [&] {
        add(3);
        done.set_value();
      },
      60ms);
  timer.schedule([&] { add(1); }, 0ms);
  timer.schedule([&] { throw std::runtime_error("x"); }, 10ms);
  timer.schedule([&] { add(2); }, 30ms);
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard l(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(TimerTest, CancelKeepsATaskFromRunningOnlyBeforeItStarts) {
  Timer timer;
  std::atomic<bool> ran{false};
  auto t = timer.schedule([&] { ran = true; }, 10s);
  EXPECT_TRUE(t->cancel());
  EXPECT_TRUE(t->isCancelled());
  EXPECT_FALSE(t->cancel());
  std::promise<void> done;
  auto quick = timer.schedule([&] { done.set_value(); }, 0ms);
  done.get_future().wait();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(quick->cancel());
  EXPECT_FALSE(quick->isCancelled());
  EXPECT_FALSE(ran);
}

// The thread waits for the earliest task with its lock released; cancelling that very task
// meanwhile must leave the thread sound and the later tasks on time.
TEST(TimerTest, CancellingTheTaskTheThreadWaitsForKeepsTheOthersOnTime) {
  Timer timer;
  for (int i = 0; i < 20; ++i) {
    auto far = timer.schedule([] {}, 1h);
    std::promise<void> ran;
    timer.schedule([&] { ran.set_value(); }, 0ms);
    ran.get_future().wait();  // the thread goes back to wait for the far task
    EXPECT_TRUE(far->cancel());
    std::promise<void> next;
    timer.schedule([&] { next.set_value(); }, 1ms);
    ASSERT_EQ(next.get_future().wait_for(10s), std::future_status::ready) << i;
  }
}

TEST(TimerTest, RefusesNegativeDelaysAndWorkAfterCancel) {
  Timer timer;
  EXPECT_THROW(timer.schedule([] {}, -1ms), IllegalArgumentException);
  auto pending = timer.schedule([] {}, 10s);
  timer.cancel();
  EXPECT_FALSE(pending->cancel());
  EXPECT_THROW(timer.schedule([] {}, 0ms), IllegalStateException);
}

TEST(TimerTest, ATaskMayCancelItsOwnTimer) {
  auto timer = std::make_unique<Timer>();
  std::promise<void> done;
  timer->schedule(
      [&] {
        timer->cancel();
        done.set_value();
      },
      0ms);
  done.get_future().wait();
  timer.reset();  // joins the thread that cancelled itself
}

}  // namespace
}  // namespace zarvent::v8::core
