// doorlock-service: the door-lock interface server without a window, for a service
// manager (systemd) on a machine that nobody watches, or a console on Windows. The
// same start-up, requests, log and shut-down as the desktop program
// (app/ServiceRunUnit.h); what the window would show goes to standard error.
//
//   doorlock-service [--run-folder DIR]
//
// Exit status: 0 after SIGTERM, SIGINT or SIGHUP (on Windows Ctrl+C, Ctrl+Break or the
// console's closing; a second stop signal of any of these kinds ends it at once, by
// that signal), 1 when start-up failed (the reason on standard error), 2 for a bad
// command line.

#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/ServiceRunUnit.h"
#include "app/StopSignalUnit.h"
#include "platform/CommandLine.h"
#include "platform/ExecutablePath.h"
#include "platform/ProcessSetup.h"

#ifndef DOORLOCK_VERSION
#define DOORLOCK_VERSION "unknown"
#endif

namespace {

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a stop signal from now on is a stop request.
  PrepareProcess();
  CLI::App app(
      "Serves the door-lock requests of a hotel PMS on the room-card encoder, without a "
      "window: the desktop program doorlock-interface as a service. Runs until SIGTERM, "
      "SIGINT or SIGHUP. Exit status: 0 after a stop signal, 1 when start-up failed (the reason on "
      "standard error), 2 for a bad command line.",
      "doorlock-service");
  std::string runFolder;
  app.add_option("--run-folder", runFolder,
                 "The folder of Option.ini, the daily log files, Client.db and the encoder "
                 "library (libWrenDll.so, WrenDll.dll on Windows; default: the program's own "
                 "folder)")
      ->type_name("DIR")
      // Given, it names a folder: an empty one is a mistake, not the default.
      ->check([](const std::string& value) {
        return value.empty() ? std::string("the folder name is empty") : std::string();
      });
  app.set_version_flag("--version", std::string("doorlock-service ") + DOORLOCK_VERSION);
  // In UTF-8 on every system, so that a run folder of any name is found.
  const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
  std::vector<const char*> argumentTexts;
  for (const std::string& argument : arguments)
    argumentTexts.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argumentTexts.size()), argumentTexts.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "doorlock-service: " << e.what() << "\n";
    return kExitUsage;
  }

  std::filesystem::path folder;
  try {
    folder =
        runFolder.empty() ? ExecutableFolder() : std::filesystem::absolute(PathFromUtf8(runFolder));
  } catch (const std::exception& e) {
    std::cerr << "doorlock-service: " << e.what() << "\n";
    return kServiceStartFailed;
  }
  return RunService(folder, std::cerr, WaitForStopSignal);
}
