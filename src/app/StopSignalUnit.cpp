#include "app/StopSignalUnit.h"

#include <algorithm>
#include <csignal>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#else
#include <thread>
#endif

namespace {

// Written by the signal handler, read by the waiting thread: the one type the
// language promises a handler may write.
volatile std::sig_atomic_t stopSignal = 0;

#ifndef _WIN32
// The self-pipe: the handler writes one byte to its write end, which wakes a thread
// waiting in WaitForStopSignal on the read end. Both ends are non-blocking, so the
// handler never blocks, and closed on exec.
int wakeRead = -1;
int wakeWrite = -1;

void OpenWakePipe() {
  if (wakeRead >= 0)
    return;
  int ends[2];
  if (pipe(ends) != 0)
    return;  // WaitForStopSignal then looks for the flag at the end of each timeout
  for (const int end : ends) {
    fcntl(end, F_SETFD, FD_CLOEXEC);
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
}
#endif

extern "C" void OnStopSignal(int signal) {
  stopSignal = signal;
  // The next signal of this kind takes its default course and ends the process.
  std::signal(signal, SIG_DFL);
#ifndef _WIN32
  if (wakeWrite >= 0) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
    errno = savedErrno;
  }
#endif
}

}  // namespace

void InstallStopSignalHandlers() {
#ifndef _WIN32
  OpenWakePipe();
#endif
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

bool StopRequested() {
  return stopSignal != 0;
}

bool WaitForStopSignal(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
#ifndef _WIN32
  while (!StopRequested()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      break;
    if (wakeRead < 0) {
      // No pipe: look for the flag once at the end of the timeout.
      poll(nullptr, 0, static_cast<int>(left.count()));
      break;
    }
    pollfd wake{wakeRead, POLLIN, 0};
    // The byte stays in the pipe: once a signal has come, every later wait returns at
    // once through the flag anyway. A signal that lands between the flag's test and
    // poll has written its byte already, so poll does not miss it.
    poll(&wake, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
  }
#else
  while (!StopRequested() && Clock::now() < deadline)
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(100)));
#endif
  return StopRequested();
}
