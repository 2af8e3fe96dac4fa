#pragma once

#include <chrono>

// Stopping the program from outside: SIGHUP (its terminal gone), SIGINT (Ctrl+C) and
// SIGTERM (the service manager stopping it) on Linux, Ctrl+C, Ctrl+Break and the
// console's closing on Windows (platform/StopSignal.h) ask for the normal shut-down
// instead of ending the process at once. The programs install the handlers first
// thing, with PrepareProcess (platform/ProcessSetup.h).
// The handler only records the request; the program looks for it (StopRequested, or
// WaitForStopSignal, which sleeps until one comes) and shuts down: the desktop program
// closes its main window without asking for the administrator password (the operator
// of the machine stopped the program, not the front desk), the service stops serving.
//
// A second stop signal (a second Ctrl+C, or SIGTERM after SIGINT) ends the process at
// once, as if no handler were installed, for a shut-down that does not come to an end.

// Installs the handlers (again: nothing changes).
void InstallStopSignalHandlers();

// Whether a stop signal has arrived since the handlers were installed.
bool StopRequested();

// Waits until a stop signal has arrived or `timeout` has passed, whichever comes
// first, and returns StopRequested(). Returns at once when a signal came earlier.
// Call it after InstallStopSignalHandlers, from one thread at a time.
bool WaitForStopSignal(std::chrono::milliseconds timeout);
