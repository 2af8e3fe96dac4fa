#pragma once

#include <chrono>

// Each system's way of being woken by a stop request (StopSignalPosix.cpp,
// StopSignalWindows.cpp), for the wait loop of StopSignal.cpp.

// Sleeps until a stop request has come or `left` has passed; may return earlier.
void AwaitStopWake(std::chrono::milliseconds left);
