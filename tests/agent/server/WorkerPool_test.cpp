/*
 * Checks with real threads how the worker pool grows, reuses, stops and outlives failing tasks,
 * and how the pause gate hands out its single permit. Tasks report back through latches, promises
 * and atomics owned by the test body. Conditions that come true a little later, such as idle
 * counts, are polled through eventually, while a call that must stay blocked is shown by a short
 * wait that has to time out.
 */
#include "agent/server/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "agent/server/PauseGate.h"

namespace zarvent::agent::server {
namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5s) {
  // The steady clock keeps the limit right when the system time is changed during a run.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(WorkerPoolTest, EveryTaskRunsAtOnceWithoutAnUpperBound) {
  WorkerPool pool;
  EXPECT_EQ(pool.threadCount(), 0u);
  constexpr int kTasks = 64;
  std::latch allRunning(kTasks);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < kTasks; ++i) {
    // The latch is captured by reference, but each task keeps its own copy of the shared future.
    // No task ends before the release, so a pool that held one back would leave the test blocked
    // in allRunning.wait().
    pool.execute([&, released] {
      allRunning.count_down();
      released.wait();
    });
  }
  allRunning.wait();  // all 64 block at the same time: none was queued
  EXPECT_EQ(pool.threadCount(), static_cast<size_t>(kTasks));
  release.set_value();
  EXPECT_TRUE(eventually([&] { return pool.idleCount() == kTasks; }));
}

TEST(WorkerPoolTest, IdleWorkersAreReusedAndEndAfterTheIdleTime) {
  WorkerPool pool(300ms);
  std::promise<std::thread::id> first;
  pool.execute([&] { first.set_value(std::this_thread::get_id()); });
  std::thread::id firstId = first.get_future().get();
  // The promise is set inside the task, so its worker may still be busy when get() returns.
  // Sending the second task before it is idle could start another thread and spoil the id check.
  ASSERT_TRUE(eventually([&] { return pool.idleCount() == 1; }));
  std::promise<std::thread::id> second;
  pool.execute([&] { second.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(second.get_future().get(), firstId);
  EXPECT_EQ(pool.threadCount(), 1u);
  EXPECT_TRUE(eventually([&] { return pool.threadCount() == 0; }));
}

TEST(WorkerPoolTest, ShutdownRefusesNewTasksAndSignalsRunningOnes) {
  WorkerPool pool;
  std::atomic<bool> sawStop{false};
  std::latch running(1);
  auto token = pool.stopToken();
  pool.execute([&, token] {
    running.count_down();
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    sawStop = true;
  });
  // Without this wait the shutdown could come before the task has started, and the test would not
  // show that a running task gets the signal.
  running.wait();
  pool.shutdownNow();
  EXPECT_TRUE(pool.isShutdown());
  EXPECT_THROW(pool.execute([] {}), RejectedTask);
  EXPECT_TRUE(eventually([&] { return sawStop.load(); }));
}

TEST(WorkerPoolTest, AFailingTaskDoesNotEndThePool) {
  WorkerPool pool;
  pool.execute([] { throw std::runtime_error("task failure"); });
  std::promise<void> ran;
  pool.execute([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(PauseGateTest, OnePermitAtMost) {
  PauseGate gate;
  gate.resume();
  gate.resume();  // on an open gate: no effect
  gate.pause();
  EXPECT_TRUE(gate.isPaused());
  auto waiter = std::async(std::launch::async, [&] { gate.waitForUnpause(); });
  // Had the two resumes above added up to two permits, this pause would find one left and return
  // at once.
  auto secondPause = std::async(std::launch::async, [&] { gate.pause(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(secondPause.wait_for(10ms), std::future_status::timeout);
  gate.resume();
  // The waiting pause takes the permit, and the waiting data route goes on all the same.
  EXPECT_EQ(secondPause.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(gate.isPaused());
  auto later = std::async(std::launch::async, [&] { gate.waitForUnpause(); });
  EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
  gate.resume();
  EXPECT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(gate.isPaused());
  EXPECT_TRUE(gate.pause());
  EXPECT_TRUE(gate.isPaused());
}

TEST(PauseGateTest, AWaitingPauseWhoseCallerLeftNeverTakesThePermit) {
  PauseGate gate;
  gate.pause();
  std::atomic<bool> left{false};
  auto orphan =
      std::async(std::launch::async, [&] { return gate.pause([&] { return left.load(); }); });
  EXPECT_EQ(orphan.wait_for(100ms), std::future_status::timeout);
  left = true;
  ASSERT_EQ(orphan.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(orphan.get());
  EXPECT_TRUE(gate.isPaused());  // still the first pause's
  gate.resume();
  // One resume is enough to open the gate, which shows that the abandoned pause took nothing.
  EXPECT_FALSE(gate.isPaused());
}

}  // namespace
}  // namespace zarvent::agent::server
