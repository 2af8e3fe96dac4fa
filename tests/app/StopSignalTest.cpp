// The stop signals as the service waits for them. Signal dispositions are
// process-wide: this test leaves SIGINT and SIGTERM at their defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/StopSignalUnit.h"

namespace {

using namespace std::chrono_literals;

TEST(StopSignal, ASignalEndsTheWaitAndTheNextOneTakesItsDefaultCourse) {
  InstallStopSignalHandlers();
  ASSERT_FALSE(StopRequested());
  EXPECT_FALSE(WaitForStopSignal(20ms));

  bool stopped = false;
  std::chrono::steady_clock::duration waited{};
  std::thread waiter([&] {
    const auto start = std::chrono::steady_clock::now();
    stopped = WaitForStopSignal(120s);
    waited = std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(200ms);  // so that the waiter sleeps when the signal comes
  std::raise(SIGTERM);
  waiter.join();

  EXPECT_TRUE(stopped);
  EXPECT_TRUE(StopRequested());
  // Woken by the signal, not by the end of its two minutes.
  EXPECT_LT(waited, 60s);
  // Once a signal has come, every wait ends at once.
  EXPECT_TRUE(WaitForStopSignal(120s));
  // The next SIGTERM would end the process; SIGINT still asks for the shut-down.
  EXPECT_EQ(std::signal(SIGTERM, SIG_DFL), SIG_DFL);
  EXPECT_NE(std::signal(SIGINT, SIG_DFL), SIG_DFL);
}

}  // namespace
