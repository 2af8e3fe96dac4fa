#pragma once

// The first steps of a program, taken first thing in main, before anything else:
//
//   - Descriptors 0 to 2 that are closed are opened on the null device (Linux), so
//     that no file or pipe of the program's own takes their place: a line that the
//     encoder library prints to standard output would otherwise land in it.
//   - SIGPIPE is ignored (Linux): a write to a pipe whose reader has gone (standard
//     error read by `| tee` or `| logger`, stopped) fails instead of ending the
//     process before it has closed the encoder's port.
//   - The stop handlers are installed (platform/StopSignal.h): from here on a stop
//     signal is the stop request, also one that comes while the program starts, and
//     also one that came earlier while the signal was blocked (a parent's mask).
//
// On Linux the programs take these steps before their libraries' initialisation
// (platform/EarlyProcessSetupPosix.cpp), and once more, changing nothing, in main; only
// while the system loads the program and its libraries does a stop signal still end
// the process at once. Calling it again changes nothing.
void PrepareProcess();

// Whether the process has no display to show windows on: on Linux when neither
// DISPLAY nor WAYLAND_DISPLAY is set; never on Windows, where a program always runs on
// a desktop.
bool DisplayMissing();
