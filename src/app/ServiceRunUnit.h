#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

// The door-lock interface as a service: the desktop program's start-up, serving and
// shut-down without a window, for a machine that nobody watches.
//
//   start-up:  the run folder checked (it must exist and be writable) -> settings ->
//              log (daily files) -> database manager -> encoder library + OpenPort ->
//              server of the door-lock kind -> ready (systemd: READY=1; Windows:
//              running)
//   serving:   until the stop request; the log moves to a new file at midnight
//   shut-down: (systemd: STOPPING=1; Windows: stop pending, a wait hint per step) ->
//              server stopped -> ClosePort -> device -> database manager -> log
//
// What a person at the window would see goes to `messages` (standard error), one line
// each: the start line with the port, the stop line, and the text of every message
// box as "提示: " + text, and the run's alerts (status/Alerts.h) as they start and end,
// which go to the system's event log too. Nothing waits for an answer.

// Exit statuses.
inline constexpr int kServiceStopped = 0;      // served until the stop request
inline constexpr int kServiceStartFailed = 1;  // did not start; the reason is in `messages`

// Waits up to the given time for the request to stop; true once it has come.
using TServiceStopWait = std::function<bool(std::chrono::milliseconds)>;

// How a run writes its lines.
struct TServiceRunOptions {
  // Each line of `messages` goes to the log file as well, while there is one: for a
  // service whose manager keeps no standard error (Windows).
  bool LogMessages = false;
  // The folder of the encoder library; empty: the one the system loads it from
  // (encoder/EncoderLibrary.h).
  std::filesystem::path LibraryFolder;
  // The service's event source, under which its alerts go to the system's event log as
  // well (Windows; platform/ServiceManager.h); empty: not there.
  std::string EventSource;
};

// Runs the service in the run folder `folder` (Option.ini, the log files, Client.db;
// on Linux the encoder library too) until `waitForStop` returns true, and returns the exit
// status. Start-up fails (kServiceStartFailed, at once) when the folder is missing or
// not writable, the encoder library or one of its functions is missing, the port
// setting is no TCP port or the port cannot be bound. An encoder port that does not
// open only gets its log line, as in the desktop program: the service serves anyway.
// Each step of the shut-down is told to the service manager with its longest time
// (platform/ServiceNotify.h).
int RunService(const std::filesystem::path& folder, std::ostream& messages,
               const TServiceStopWait& waitForStop, TServiceRunOptions options = {});
