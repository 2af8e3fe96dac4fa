/*
 * Turns the program's arguments into a TServiceCommandLine with the help of CLI11. The options are
 * first bound to fields of the result and to two local variables, then one parse fills them, and
 * only afterwards is the command chosen from what was parsed. Help, version and usage errors end
 * early with Exit set, their text going to the streams the caller passed in; a successful parse
 * leaves Exit untouched.
 */
#include "service/ServiceCommandLine.h"

#include <CLI/CLI.hpp>

#ifndef DOORLOCK_VERSION
// The value has to be a quoted string, since it is appended to a std::string for --version.
#define DOORLOCK_VERSION "unknown"
#endif

namespace {

// Given, it names a folder: an empty one is a mistake, not the default.
std::string NotEmpty(const std::string& value) {
  // CLI11 takes an empty return as valid and any other text as the error message, so the result
  // reads the opposite way round from the test.
  return value.empty() ? std::string("the folder name is empty") : std::string();
}

// Shared by the main command and status; install has its own text because its default folder is a
// different one.
constexpr char kRunFolderHelp[] =
    "The folder of Option.ini, the daily log files, Client.db and the encoder library "
    "(libWrenDll.so, WrenDll.dll on Windows; default: the program's own folder)";

}  // namespace

// `arguments` starts with the program name, as argv does: CLI11 skips the first element, so an
// option placed there would be lost. Without `withServiceCommands`, install and uninstall are not
// registered, and giving either is a usage error.
TServiceCommandLine ParseServiceCommandLine(const std::vector<std::string>& arguments,
                                            bool withServiceCommands, std::ostream& out,
                                            std::ostream& err) {
  TServiceCommandLine result;
  CLI::App app(
      withServiceCommands
          ? "Serves the door-lock requests of a hotel PMS on the room-card encoder, without a "
            "window: the desktop program doorlock-interface as a service. Started by the "
            "Service Control Manager it runs as the service DoorlockInterface; started from a "
            "console it runs until Ctrl+C. Exit status: 0 after a stop, 1 when start-up failed "
            "(the reason on standard error), 2 for a bad command line."
          : "Serves the door-lock requests of a hotel PMS on the room-card encoder, without a "
            "window: the desktop program doorlock-interface as a service. Runs until SIGTERM, "
            "SIGINT or SIGHUP. Exit status: 0 after a stop signal, 1 when start-up failed (the "
            "reason on standard error), 2 for a bad command line.",
      "doorlock-service");
  // CLI11 keeps a reference to RunFolder and writes it during the parse, so `result` must outlive
  // the parse.
  app.add_option("--run-folder", result.RunFolder, kRunFolderHelp)
      ->type_name("DIR")
      ->check(NotEmpty);
  bool checkConfig = false;
  app.add_flag("--check-config", checkConfig,
               "Checks Option.ini of the run folder as a start reads it, and ends: prints every "
               "setting in effect with where it came from (the file or the default) on standard "
               "output, and on standard error each unknown section or key (with the nearest "
               "known name), a file saved as UTF-8 instead of GBK, each value out of range, a "
               "FIAS room map giving two rooms one code, an AllowedClients that admits everyone "
               "on a server listening beyond loopback, and a card counter behind the local "
               "database's newest issue record. Run it after every edit, then restart. Exit "
               "status: 0 clean, 1 errors (the program would not start or would misread the "
               "file), 2 warnings only.");
  app.set_version_flag("--version", std::string("doorlock-service ") + DOORLOCK_VERSION);

  CLI::App* status = app.add_subcommand(
      "status",
      "Asks the service of the run folder for its state (on its [Status] Port) and prints it in "
      "a few lines. Exit status: 0 healthy, 1 not healthy, 2 not running (or its status port "
      "is off).");
  // Bound to the same field as the main option, so the folder may be given before or after the
  // word status.
  status->add_option("--run-folder", result.RunFolder, kRunFolderHelp)
      ->type_name("DIR")
      ->check(NotEmpty);
  // No command at all is valid and leaves Command at its initial value; two commands in one call
  // are refused.
  app.require_subcommand(0, 1);
  std::string start = "auto";
  CLI::App* install = nullptr;
  CLI::App* uninstall = nullptr;
  if (withServiceCommands) {
    install = app.add_subcommand(
        "install",
        "Registers the program as the service DoorlockInterface (administrators only), with "
        "restart after a failure and the event source of its start-up errors; its data folder "
        "(--run-folder, default: DoorlockInterface in the ProgramData folder) goes into the "
        "service's command line. Exit status: 0 when done, 1 when it failed, 3 not an "
        "administrator, 4 installed already.");
    install->add_option("--run-folder", result.RunFolder, "The service's data folder")
        ->type_name("DIR")
        ->check(NotEmpty);
    // The check admits exactly two spellings, which is why a single comparison with "auto" settles
    // AutoStart below: "demand" gives false, and leaving the option out keeps "auto" and gives
    // true.
    install
        ->add_option("--start", start,
                     "auto: started with Windows, and now (default); demand: started only by "
                     "net start or sc start")
        ->type_name("auto|demand")
        ->check(CLI::IsMember({"auto", "demand"}));
    uninstall = app.add_subcommand(
        "uninstall",
        "Stops the service DoorlockInterface, waits for its end and removes it with its event "
        "source; the data folder stays. Exit status: 0 when done, 1 when it failed, 3 not an "
        "administrator, 5 not installed.");
  }

  // Holds pointers into the strings of `arguments`, which stay unchanged until the parse is over.
  std::vector<const char*> texts;
  for (const std::string& argument : arguments)
    texts.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(texts.size()), texts.data());
  } catch (const CLI::CallForHelp& e) {
    // CLI11 reports help and version by throwing types derived from ParseError, so these two
    // handlers must come before the general one; otherwise --help would end as a usage error.
    result.Exit = app.exit(e, out, err);
    return result;
  } catch (const CLI::CallForVersion& e) {
    result.Exit = app.exit(e, out, err);
    return result;
  } catch (const CLI::ParseError& e) {
    err << "doorlock-service: " << e.what() << "\n";
    result.Exit = kExitUsage;
    return result;
  }
  // The limit of one command does not count flags, so "--check-config status" parses and has to be
  // refused here. The pointers are null when the service commands were not registered.
  if (checkConfig && (status->parsed() || (install != nullptr && install->parsed()) ||
                      (uninstall != nullptr && uninstall->parsed()))) {
    err << "doorlock-service: --check-config takes no command\n";
    result.Exit = kExitUsage;
    return result;
  }
  if (checkConfig) {
    result.Command = TServiceCommand::CheckConfig;
  } else if (status->parsed()) {
    result.Command = TServiceCommand::Status;
  } else if (install != nullptr && install->parsed()) {
    result.Command = TServiceCommand::Install;
    result.AutoStart = start == "auto";
  } else if (uninstall != nullptr && uninstall->parsed()) {
    result.Command = TServiceCommand::Uninstall;
  }
  return result;
}
