#include "platform/StopSignal.h"

#include <algorithm>
#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

#ifdef _WIN32

std::atomic<bool> stopRequested{false};
// Set by the first stop request; the waiting thread sleeps on it. Manual reset: it stays
// set, so every later wait returns at once.
HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (HandleConsoleControl(event))
    return TRUE;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    // The second one: the process ends here, at once, with the status Windows' own
    // handler gives it (wine's would end it with 0).
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  return FALSE;
}

#else

// Written by the signal handler (on whatever thread the signal lands), read by the
// waiting thread: a lock-free atomic, which a handler may write and which another
// thread reads without a race.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The self-pipe: the handler writes one byte to its write end, which wakes a thread
// waiting in WaitForStopRequest on the read end. Both ends are non-blocking, so the
// handler never blocks, and closed on exec.
int wakeRead = -1;
int wakeWrite = -1;

void OpenWakePipe() {
  if (wakeRead >= 0)
    return;
  int ends[2];
  if (pipe(ends) != 0)
    return;  // WaitForStopRequest then looks for the flag at the end of each timeout
  for (const int end : ends) {
    fcntl(end, F_SETFD, FD_CLOEXEC);
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
}

extern "C" void OnStopSignal(int signal) {
  stopSignal.store(signal);
  // The next signal of this kind takes its default course and ends the process.
  std::signal(signal, SIG_DFL);
  if (wakeWrite >= 0) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
    errno = savedErrno;
  }
}

#endif

}  // namespace

#ifdef _WIN32

int HandleConsoleControl(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The second one is not taken: the process ends (OnConsoleControl).
      if (stopRequested.exchange(true))
        return FALSE;
      if (stopEvent != nullptr)
        SetEvent(stopEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stopRequested = true;
      if (stopEvent != nullptr)
        SetEvent(stopEvent);
      // Windows ends the process when this returns: it never does. The process ends
      // when the program's shut-down has run and main returns (or when Windows' time
      // for the close is up).
      for (;;)
        Sleep(INFINITE);
    default:
      return FALSE;
  }
}

void InstallStopHandlers() {
  if (stopEvent != nullptr)
    return;
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopHasBeenRequested() {
  return stopRequested;
}

// Sleeps until the stop event is set or `left` has passed, in steps below INFINITE's
// value; without the event, the flag is looked at once the time has passed.
static void AwaitWake(std::chrono::milliseconds left) {
  const DWORD step = static_cast<DWORD>(std::min<long long>(left.count(), 60'000));
  if (stopEvent != nullptr)
    WaitForSingleObject(stopEvent, step);
  else
    Sleep(step);
}

#else

void InstallStopHandlers() {
  OpenWakePipe();
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

bool StopHasBeenRequested() {
  return stopSignal.load() != 0;
}

// Sleeps until a signal has written to the wake pipe or `left` has passed. The byte
// stays in the pipe: once a signal has come, every later wait returns at once through
// the flag anyway. A signal that lands between the flag's test and poll has written
// its byte already, so poll does not miss it. Without the pipe, the flag is looked at
// once the time has passed.
static void AwaitWake(std::chrono::milliseconds left) {
  const int step = static_cast<int>(std::min<long long>(left.count(), 60'000));
  if (wakeRead < 0) {
    poll(nullptr, 0, step);
    return;
  }
  pollfd wake{wakeRead, POLLIN, 0};
  poll(&wake, 1, step);
}

#endif

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!StopHasBeenRequested()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      break;
    AwaitWake(left);
  }
  return StopHasBeenRequested();
}
