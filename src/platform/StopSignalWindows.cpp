// Stop requests on Windows: the console's control events.
#include "platform/StopSignalWindows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/StopSignal.h"
#include "platform/StopSignalWake.h"

namespace {

std::atomic<bool> stopRequested{false};
// Set by the first stop request; the waiting thread sleeps on it. Manual reset: it stays
// set, so every later wait returns at once.
HANDLE stopEvent = nullptr;
// Set once the process runs as a service.
std::atomic<bool> asService{false};

void SetStopRequest() {
  stopRequested = true;
  if (stopEvent != nullptr)
    SetEvent(stopEvent);
}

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

}  // namespace

int HandleConsoleControl(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The second one is not taken: the process ends (OnConsoleControl).
      if (stopRequested.exchange(true))
        return FALSE;
      SetStopRequest();
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      if (asService)
        return TRUE;
      [[fallthrough]];
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetStopRequest();
      // Windows ends the process when this returns: it never does. The process ends
      // when the program's shut-down has run and main returns (or when Windows' time
      // for the close is up).
      for (;;)
        Sleep(INFINITE);
    default:
      return FALSE;
  }
}

void RequestServiceStop() {
  SetStopRequest();
}

void RunAsService() {
  asService = true;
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
void AwaitStopWake(std::chrono::milliseconds left) {
  const DWORD step = static_cast<DWORD>(std::min<long long>(left.count(), 60'000));
  if (stopEvent != nullptr)
    WaitForSingleObject(stopEvent, step);
  else
    Sleep(step);
}
