#pragma once

// Stopping the program from outside: SIGINT (Ctrl+C) and SIGTERM (the service manager
// stopping it) ask for the normal shut-down instead of ending the process at once.
// The handler only records the request; the UI thread looks for it (StopRequested)
// and closes the main window without asking for the administrator password: the
// operator of the machine stopped the program, not the front desk.
//
// A second signal of the same kind ends the process at once, as if no handler were
// installed, for a shut-down that does not come to an end.

// Installs the handlers for SIGINT and SIGTERM.
void InstallStopSignalHandlers();

// Whether a stop signal has arrived since the handlers were installed.
bool StopRequested();
