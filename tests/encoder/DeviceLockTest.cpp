#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "encoder/DeviceLock.h"

namespace {

using namespace std::chrono_literals;

// Waits until `count` callers wait for `deviceLock` (false after 10 s: a caller that
// never queued).
bool AwaitWaiting(TDeviceLock& deviceLock, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (deviceLock.WaitingCount() != count) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(DeviceLock, WaitersTakeTheLockInTheOrderTheyAskedForIt) {
  constexpr int kWaiters = 8;
  TDeviceLock deviceLock;
  std::vector<int> order;  // written under deviceLock
  deviceLock.lock();
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard lock(deviceLock);
      order.push_back(i);
    });
    // The next one starts only once this one waits, so the order of asking is known.
    EXPECT_TRUE(AwaitWaiting(deviceLock, i + 1)) << "waiter " << i;
  }
  // The holder lets go and asks again at once, as a kept connection's next request
  // does: it comes after everyone already waiting.
  deviceLock.unlock();
  {
    std::lock_guard lock(deviceLock);
    order.push_back(kWaiters);
  }
  for (std::thread& thread : threads)
    thread.join();
  std::vector<int> expected(kWaiters + 1);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(DeviceLock, CloseRefusesTheWaitersAndTakesTheLockOnceTheHolderIsDone) {
  TDeviceLock deviceLock;
  deviceLock.lock();
  auto waiter = std::async(std::launch::async, [&] { std::lock_guard lock(deviceLock); });
  ASSERT_TRUE(AwaitWaiting(deviceLock, 1));
  auto closed = std::async(std::launch::async, [&] { return deviceLock.Close(60s); });
  EXPECT_THROW(waiter.get(), TDeviceClosed);
  EXPECT_EQ(deviceLock.WaitingCount(), 0u);
  deviceLock.unlock();
  EXPECT_TRUE(closed.get());
  EXPECT_THROW(deviceLock.lock(), TDeviceClosed);
  EXPECT_FALSE(deviceLock.try_lock());

  deviceLock.Reopen();
  EXPECT_TRUE(deviceLock.try_lock());
  deviceLock.unlock();
}

TEST(DeviceLock, TurnAwayRefusesTheWaitersAtOnceAndLetsTheHolderFinish) {
  TDeviceLock deviceLock;
  deviceLock.lock();
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { std::lock_guard lock(deviceLock); }));
    ASSERT_TRUE(AwaitWaiting(deviceLock, i + 1));
  }
  deviceLock.TurnAway();  // returns while the holder still holds the lock
  for (auto& waiter : waiters)
    EXPECT_THROW(waiter.get(), TDeviceClosed);
  EXPECT_THROW(deviceLock.lock(), TDeviceClosed);
  // The holder's unlock frees the lock without handing it to anyone; Close then takes
  // it at once.
  deviceLock.unlock();
  EXPECT_FALSE(deviceLock.try_lock());
  EXPECT_TRUE(deviceLock.Close(0ms));
  deviceLock.Reopen();
  EXPECT_TRUE(deviceLock.try_lock());
  deviceLock.unlock();
}

TEST(DeviceLock, WithDeviceLockRunsTheOperationUnlessTurnedAway) {
  int runs = 0;
  EXPECT_TRUE(WithDeviceLock([&] { return ++runs == 1; }));
  DeviceLock.TurnAway();
  EXPECT_FALSE(WithDeviceLock([&] { return ++runs > 0; }));
  EXPECT_EQ(runs, 1);
  DeviceLock.Reopen();
}

TEST(DeviceLock, CloseGivesUpOnAHolderThatStaysAndStillRefusesLaterCallers) {
  TDeviceLock deviceLock;
  deviceLock.lock();
  EXPECT_FALSE(std::async(std::launch::async, [&] { return deviceLock.Close(10ms); }).get());
  deviceLock.unlock();
  EXPECT_THROW(deviceLock.lock(), TDeviceClosed);
  deviceLock.Reopen();
  EXPECT_NO_THROW(std::lock_guard lock(deviceLock));
}

}  // namespace
