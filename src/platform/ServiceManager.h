#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// The system's service manager, for a program that is also a service.
//
//   Linux    systemd starts the program as it is and hears from it through
//            platform/ServiceNotify.h; the package installs its unit. Nothing here
//            applies: RunUnderServiceManager never runs anything, and the commands that
//            register a service are not offered.
//   Windows  the Service Control Manager starts the program's file with the command
//            line it was registered with, and the program must connect to it at once
//            (StartServiceCtrlDispatcherW): the same program then runs as the service,
//            reporting its states (platform/ServiceStatus.h) and taking the stop,
//            shut-down and pre-shut-down controls as its stop request
//            (platform/StopSignalWindows.h). Started from a console, the connection
//            fails and the program runs as a console program. The program registers
//            and removes itself (InstallService, UninstallService) and its event
//            source, under which the text of a failed start goes to the event log.

// What a service program says about itself.
struct TServiceIdentity {
  std::string Name;         // the service's key name, also its event source
  std::string DisplayName;  // what the services' list shows
  std::string Description;
};

// Runs `run` as the service `identity` when the service manager started this process
// and wants the program to connect to it (Windows), and returns `run`'s exit status,
// which the manager is told with the end of the service (a nonzero one as the
// service's own exit code). `run` writes its lines (the start and stop lines, errors)
// to the stream it is given; when it returns nonzero, they go to the event log.
// Returns std::nullopt at once when no service manager started the process (Windows:
// a console start) or the system has no such manager (Linux): the program then runs
// as it is.
std::optional<int> RunUnderServiceManager(const TServiceIdentity& identity,
                                          const std::function<int(std::ostream&)>& run);

// Writes an alert of the running program (UTF-8) to the system's log of services where
// it keeps one apart from standard error: on Windows the Application event log under the
// event source `source` (registered by InstallService), a warning when the alert starts
// and an information entry when it ends. Linux: nothing (the journal keeps the
// service's standard error). False when nothing was written.
bool ReportServiceAlert(const std::string& source, bool starts, const std::string& text);

// Whether the program registers itself with the service manager (install, uninstall):
// Windows.
bool ServiceCommandsAvailable();

// Why a service command failed, for its exit status.
enum class TServiceCommandFailure {
  Failed = 1,
  NotAdministrator = 3,
  AlreadyInstalled = 4,
  NotInstalled = 5,
};

class TServiceCommandError : public std::runtime_error {
 public:
  TServiceCommandError(TServiceCommandFailure failure, const std::string& what)
      : std::runtime_error(what), Failure(failure) {}
  const TServiceCommandFailure Failure;
};

struct TServiceInstallation {
  TServiceIdentity Identity;
  std::filesystem::path Program;       // the program's full path
  std::vector<std::string> Arguments;  // the arguments the manager starts it with (UTF-8)
  bool AutoStart = true;               // started at boot, else only on demand
};

// Registers the service: its command line, start mode, description, restart after a
// failure (also a failed start), the time it may take at the system's shut-down, and
// the event source named after it with the program's message table; with AutoStart
// also starts it and waits until it runs. Returns notes on the settings the system
// does not have (left out). Throws TServiceCommandError; a registration whose settings
// fail is removed again (one that then fails to start stays).
std::vector<std::string> InstallService(const TServiceInstallation& installation);

// Stops the service `name` when it runs, waits up to `stopWait` for its end, and
// removes it and its event source. Throws TServiceCommandError (Failed also when it
// did not stop in time: it is left registered then).
void UninstallService(const std::string& name, std::chrono::milliseconds stopWait);

// The folder for the data of all users' programs (Windows: the ProgramData known
// folder, asked of the system rather than read from the environment, which a service
// may not have). Throws std::runtime_error when the system has none.
std::filesystem::path CommonDataFolder();
