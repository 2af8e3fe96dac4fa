#include "app/StopSignalUnit.h"

#include <csignal>

namespace {

// Written by the signal handler, read by the UI thread: the one type the language
// promises a handler may write.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  stopSignal = signal;
  // The next signal of this kind takes its default course and ends the process.
  std::signal(signal, SIG_DFL);
}

}  // namespace

void InstallStopSignalHandlers() {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

bool StopRequested() {
  return stopSignal != 0;
}
