/*
 * Waits in rounds against a fixed deadline, because AwaitStopWake may return early.
 */
#include "platform/StopSignal.h"

#include "platform/StopSignalWake.h"

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!StopHasBeenRequested()) {
    // Rounded up: 0.3 ms left still sleeps 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      break;
    AwaitStopWake(left);
  }
  return StopHasBeenRequested();
}
