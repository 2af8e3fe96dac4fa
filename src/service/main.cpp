// doorlock-service: the door-lock interface server without a window, for a service
// manager (systemd, or Windows' Service Control Manager) on a machine that nobody
// watches, or a console. The same start-up, requests, log and shut-down as the desktop
// program (app/ServiceRunUnit.h); what the window would show goes to standard error,
// and under the Service Control Manager to the log file (and a failed start's reason
// to the event log as well).
//
//   doorlock-service [--run-folder DIR]
//   doorlock-service --check-config [--run-folder DIR]
//   doorlock-service status [--run-folder DIR]   (0 healthy, 1 not, 2 not running)
//   doorlock-service install [--run-folder DIR] [--start auto|demand]   (Windows)
//   doorlock-service uninstall                                          (Windows)
//
// The working folder is the run folder while the program serves: a vendor's encoder
// library may write files by relative names.
//
// Exit status: 0 after SIGTERM, SIGINT or SIGHUP (on Windows Ctrl+C, Ctrl+Break, the
// console's closing or the service's stop; a second stop signal of any of these kinds
// ends it at once, by that signal), 1 when start-up failed (the reason on standard
// error), 2 for a bad command line. install and uninstall: 0 when done, 1 when they
// failed, 3 without an administrator's rights, 4 installed already, 5 not installed
// (the reason on standard error). --check-config: 0 clean, 1 errors, 2 warnings only
// (app/OptionCheckUnit.h).

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/OptionCheckUnit.h"
#include "app/ServiceRunUnit.h"
#include "app/StatusServerUnit.h"
#include "platform/CommandLine.h"
#include "platform/ExecutablePath.h"
#include "platform/ProcessSetup.h"
#include "platform/ServiceManager.h"
#include "platform/SharedLibrary.h"
#include "platform/StopSignal.h"
#include "service/ServiceCommandLine.h"

namespace {

using namespace std::chrono_literals;

const TServiceIdentity kIdentity{
    "DoorlockInterface", "Door-lock interface server",
    "Serves the hotel PMS's door-lock requests (IssueCard, ReadCard, EraseCard) on the "
    "room-card encoder. Settings, log files and database are in its data folder."};

// The folder of the service's data when install is given none.
constexpr char kDataFolderName[] = "DoorlockInterface";

// Longer than the longest stop: the server's wait for its connections, the wait for a
// device operation in progress and the encoder's last call (its time-out).
constexpr std::chrono::milliseconds kUninstallStopWait = 180s;

int Install(const TServiceCommandLine& commandLine) {
  std::filesystem::path folder;
  try {
    folder = commandLine.RunFolder.empty()
                 ? CommonDataFolder() / kDataFolderName
                 : std::filesystem::absolute(PathFromUtf8(commandLine.RunFolder));
    std::filesystem::create_directories(folder);
  } catch (const std::exception& e) {
    std::cerr << "doorlock-service: install: cannot make the data folder: " << e.what() << "\n";
    return static_cast<int>(TServiceCommandFailure::Failed);
  }
  TServiceInstallation installation;
  installation.Identity = kIdentity;
  installation.Program = ExecutableFolder() / "doorlock-service.exe";
  installation.Arguments = {"--run-folder", PathText(folder)};
  installation.AutoStart = commandLine.AutoStart;
  try {
    for (const std::string& note : InstallService(installation))
      std::cerr << "doorlock-service: install: note: " << note << "\n";
  } catch (const TServiceCommandError& e) {
    std::cerr << "doorlock-service: install: " << e.what() << "\n";
    return static_cast<int>(e.Failure);
  }
  std::cout << "installed the service " << kIdentity.Name << " (data folder " << PathText(folder)
            << (commandLine.AutoStart ? "), started\n" : "), to be started on demand\n");
  return 0;
}

int Uninstall() {
  try {
    UninstallService(kIdentity.Name, kUninstallStopWait);
  } catch (const TServiceCommandError& e) {
    std::cerr << "doorlock-service: uninstall: " << e.what() << "\n";
    return static_cast<int>(e.Failure);
  }
  std::cout << "removed the service " << kIdentity.Name << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a stop signal from now on is a stop request.
  PrepareProcess();
  // In UTF-8 on every system, so that a run folder of any name is found.
  const TServiceCommandLine commandLine = ParseServiceCommandLine(
      Utf8Arguments(argc, argv), ServiceCommandsAvailable(), std::cout, std::cerr);
  if (commandLine.Exit)
    return *commandLine.Exit;
  if (commandLine.Command == TServiceCommand::Install)
    return Install(commandLine);
  if (commandLine.Command == TServiceCommand::Uninstall)
    return Uninstall();

  std::filesystem::path folder;
  try {
    folder = commandLine.RunFolder.empty()
                 ? ExecutableFolder()
                 : std::filesystem::absolute(PathFromUtf8(commandLine.RunFolder));
  } catch (const std::exception& e) {
    std::cerr << "doorlock-service: " << e.what() << "\n";
    return kServiceStartFailed;
  }
  if (commandLine.Command == TServiceCommand::CheckConfig) {
    std::error_code missing;
    if (!std::filesystem::is_directory(folder, missing)) {
      std::cerr << "doorlock-service: the run folder \"" << PathText(folder)
                << "\" does not exist or is not a folder\n";
      return kOptionCheckErrors;
    }
    const TOptionCheck check = CheckOptionFile(folder, TOptionCheckDepth::WithDatabase);
    PrintOptionCheck(check, std::cout, std::cerr);
    return check.ExitStatus();
  }
  if (commandLine.Command == TServiceCommand::Status)
    return ShowServiceStatus(folder, std::cout, std::cerr);
  // A folder that is not there is reported by the start-up.
  std::error_code ignored;
  std::filesystem::current_path(folder, ignored);

  if (const std::optional<int> status =
          RunUnderServiceManager(kIdentity, [&](std::ostream& messages) {
            return RunService(
                folder, messages, WaitForStopRequest,
                {.LogMessages = true, .LibraryFolder = {}, .EventSource = kIdentity.Name});
          }))
    return *status;
  return RunService(folder, std::cerr, WaitForStopRequest,
                    {.LogMessages = false, .LibraryFolder = {}, .EventSource = kIdentity.Name});
}
