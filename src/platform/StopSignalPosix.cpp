// Stop requests on Linux (and other POSIX systems): SIGHUP, SIGINT and SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/StopSignal.h"
#include "platform/StopSignalWake.h"

namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};

// The first stop signal's number, 0 before one came. Written by the signal handler (on
// whatever thread the signal lands), read by the waiting thread: a lock-free atomic,
// which a handler may write and which another thread reads without a race.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The self-pipe: the handler writes one byte to its write end, which wakes a thread
// waiting in WaitForStopRequest on the read end. Both ends are non-blocking, so the
// handler never blocks, and closed on exec.
int wakeRead = -1;
int wakeWrite = -1;

bool installed = false;

void OpenWakePipe() {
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

// Sets what `signal` does. While a stop handler runs, the other stop signals wait for
// it on its thread. Async-signal-safe.
void SetStopAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int stop : kStopSignals)
    sigaddset(&action.sa_mask, stop);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;
  // From now on every stop signal takes its default course and ends the process.
  for (const int stop : kStopSignals)
    SetStopAction(stop, SIG_DFL);
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) {
    // A second one, which reached another thread before the defaults were back: it
    // ends the process as soon as this handler returns and unblocks it.
    raise(signal);
  } else if (wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

void InstallStopHandlers() {
  if (installed)
    return;
  installed = true;
  OpenWakePipe();
  for (const int stop : kStopSignals)
    SetStopAction(stop, OnStopSignal);
  // Stop signals blocked until now (by the parent, or while the process started) come
  // now, to the handler.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int stop : kStopSignals)
    sigaddset(&stops, stop);
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

bool StopHasBeenRequested() {
  return stopSignal.load() != 0;
}

// Sleeps until a signal has written to the wake pipe or `left` has passed. The byte
// stays in the pipe: once a signal has come, every later wait returns at once through
// the flag anyway. A signal that lands between the flag's test and poll has written
// its byte already, so poll does not miss it. Without the pipe, the flag is looked at
// once the time has passed.
void AwaitStopWake(std::chrono::milliseconds left) {
  const int step = static_cast<int>(std::min<long long>(left.count(), 60'000));
  if (wakeRead < 0) {
    poll(nullptr, 0, step);
    return;
  }
  pollfd wake{wakeRead, POLLIN, 0};
  poll(&wake, 1, step);
}
