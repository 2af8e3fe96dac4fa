/*
 * Passes each call straight on to the platform layer and keeps no state itself.
 */
#include "app/StopSignalUnit.h"

#include "platform/StopSignal.h"

void InstallStopSignalHandlers() {
  InstallStopHandlers();
}

bool StopRequested() {
  return StopHasBeenRequested();
}

bool WaitForStopSignal(std::chrono::milliseconds timeout) {
  return WaitForStopRequest(timeout);
}
