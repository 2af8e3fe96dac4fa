// doorlock-service: the door-lock interface server without a window, for a service
// manager (systemd) on a machine that nobody watches. The same start-up, requests,
// log and shut-down as the desktop program (app/ServiceRunUnit.h); what the window
// would show goes to standard error.
//
//   doorlock-service [--run-folder DIR]
//
// Exit status: 0 after SIGTERM or SIGINT (a second one ends it at once), 1 when
// start-up failed (the reason on standard error), 2 for a bad command line.

#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/ServiceRunUnit.h"
#include "app/StopSignalUnit.h"
#include "platform/ExecutablePath.h"

#ifndef DOORLOCK_VERSION
#define DOORLOCK_VERSION "unknown"
#endif

namespace {

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Serves the door-lock requests of a hotel PMS on the room-card encoder, without a "
      "window: the desktop program doorlock-interface as a service. Runs until SIGTERM or "
      "SIGINT. Exit status: 0 after a stop signal, 1 when start-up failed (the reason on "
      "standard error), 2 for a bad command line.",
      "doorlock-service");
  std::string runFolder;
  app.add_option("--run-folder", runFolder,
                 "The folder of Option.ini, the daily log files, Client.db and the encoder "
                 "library libWrenDll.so (default: the program's own folder)")
      ->type_name("DIR");
  app.set_version_flag("--version", std::string("doorlock-service ") + DOORLOCK_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "doorlock-service: " << e.what() << "\n";
    return kExitUsage;
  }

  InstallStopSignalHandlers();
  std::filesystem::path folder;
  try {
    folder = runFolder.empty() ? ExecutableFolder() : std::filesystem::absolute(runFolder);
  } catch (const std::exception& e) {
    std::cerr << "doorlock-service: " << e.what() << "\n";
    return kServiceStartFailed;
  }
  return RunService(folder, std::cerr, WaitForStopSignal);
}
