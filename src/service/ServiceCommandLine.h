#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The command line of doorlock-service:
//
//   doorlock-service [--run-folder DIR]
//   doorlock-service --check-config [--run-folder DIR]
//   doorlock-service status [--run-folder DIR]
//   doorlock-service install [--run-folder DIR] [--start auto|demand]   (Windows)
//   doorlock-service uninstall                                          (Windows)
//
// install and uninstall exist only where the program registers itself with the
// service manager (platform/ServiceManager.h); elsewhere they are arguments it does
// not take.

enum class TServiceCommand { Run, CheckConfig, Status, Install, Uninstall };

struct TServiceCommandLine {
  TServiceCommand Command = TServiceCommand::Run;
  // The run folder as given (UTF-8); empty when none was given.
  std::string RunFolder;
  // install: started with the system (auto, the default) or on demand.
  bool AutoStart = true;
  // Set when the program ends at once with this status: after --help or --version
  // (their text on `out`), or a bad command line (one line on `err`).
  std::optional<int> Exit;
};

// The exit status of a bad command line.
inline constexpr int kExitUsage = 2;

// Reads `arguments` (UTF-8, the program's name first). `withServiceCommands`: whether
// install and uninstall are offered.
TServiceCommandLine ParseServiceCommandLine(const std::vector<std::string>& arguments,
                                            bool withServiceCommands, std::ostream& out,
                                            std::ostream& err);
