// The stop requests as the service waits for them. The handlers are process-wide: on
// Linux this test leaves SIGHUP, SIGINT and SIGTERM at their defaults; on Windows the
// console control handler stays installed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "platform/StopSignal.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/StopSignalWindows.h"
#endif

namespace {

using namespace std::chrono_literals;

// Installs the handlers, checks that no request has come, runs `request` while a thread
// waits for up to two minutes, and checks that the request ended the wait.
void ExpectRequestEndsTheWait(const std::function<void()>& request) {
  InstallStopHandlers();
  ASSERT_FALSE(StopHasBeenRequested());
  EXPECT_FALSE(WaitForStopRequest(20ms));

  bool stopped = false;
  std::chrono::steady_clock::duration waited{};
  std::thread waiter([&] {
    const auto start = std::chrono::steady_clock::now();
    stopped = WaitForStopRequest(120s);
    waited = std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(200ms);  // so that the waiter sleeps when the request comes
  request();
  waiter.join();

  EXPECT_TRUE(stopped);
  EXPECT_TRUE(StopHasBeenRequested());
  // Woken by the request, not by the end of its two minutes.
  EXPECT_LT(waited, 60s);
  // Once a request has come, every wait ends at once.
  EXPECT_TRUE(WaitForStopRequest(120s));
}

#ifndef _WIN32
TEST(StopSignal, SighupEndsTheWaitAndAnyNextStopSignalTakesItsDefaultCourse) {
  ExpectRequestEndsTheWait([] { std::raise(SIGHUP); });
  // The next stop signal of any of the three kinds would end the process.
  for (const int signal : {SIGHUP, SIGINT, SIGTERM})
    EXPECT_EQ(std::signal(signal, SIG_DFL), SIG_DFL) << "signal " << signal;
}
#else
TEST(StopSignal, CtrlCEndsTheWaitAndTheNextOneGoesToTheSystem) {
  // The console calls its control handlers on a thread of their own.
  ExpectRequestEndsTheWait([] {
    int taken = FALSE;
    std::thread console([&] { taken = HandleConsoleControl(CTRL_C_EVENT); });
    console.join();
    EXPECT_TRUE(taken);
  });
  // A second Ctrl+C or Ctrl+Break is not taken (the handler ends the process instead),
  // nor is an event of another kind.
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, DWORD{0xFF}})
    EXPECT_FALSE(HandleConsoleControl(event)) << "event " << event;
}

TEST(StopSignal, TheServiceManagersStopEndsTheWaitAndALogOffDoesNotInAService) {
  RunAsService();
  // A user logging off: taken, and no stop.
  EXPECT_TRUE(HandleConsoleControl(CTRL_LOGOFF_EVENT));
  // The manager's controls come on a thread of its own.
  ExpectRequestEndsTheWait([] {
    std::thread manager(RequestServiceStop);
    manager.join();
  });
  // A Ctrl+C after it is a second request: not taken.
  EXPECT_FALSE(HandleConsoleControl(CTRL_C_EVENT));
}
#endif

}  // namespace
