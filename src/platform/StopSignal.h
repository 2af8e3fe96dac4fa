#pragma once

#include <chrono>

// The system's ways of asking a program to stop, turned into one request that the
// program waits for (the service) or looks for (the window, which then closes without
// asking for the administrator password: the machine's operator stopped the program,
// not the front desk):
//
//   Linux    SIGHUP (the terminal gone), SIGINT (Ctrl+C) and SIGTERM (the service
//            manager). The first one is the request; from then on every one of the
//            three takes its default course and ends the process at once, whichever
//            came first.
//   Windows  the console's Ctrl+C, Ctrl+Break and close events (the console window
//            closed, the user logging off, the system shutting down). A second Ctrl+C
//            or Ctrl+Break ends the process at once. Windows ends the process as soon
//            as the handler of a close event returns, so that handler returns only
//            when the process ends anyway: the program's shut-down runs to its end
//            first (within the few seconds Windows allows for it).
//
// The handlers only record the request and wake the waiting thread. A program installs
// them first thing, through PrepareProcess (platform/ProcessSetup.h). On Windows the
// service manager's controls are stop requests too (platform/StopSignalWindows.h).

// Installs the handlers. On Linux the stop signals are unblocked too, so that one
// which came while they were blocked is taken now. Calling it again changes nothing.
void InstallStopHandlers();

// Whether a stop request has come since the handlers were installed.
bool StopHasBeenRequested();

// Waits until a stop request has come or `timeout` has passed and returns
// StopHasBeenRequested(). Returns at once when the request came earlier.
bool WaitForStopRequest(std::chrono::milliseconds timeout);
