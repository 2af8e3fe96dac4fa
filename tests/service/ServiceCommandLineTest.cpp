// The command line of doorlock-service, with and without the commands that register
// the service (Windows' install and uninstall).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "service/ServiceCommandLine.h"

namespace {

// What one parse gives: the result, and all that was written to the two streams, so that a case
// can check the status and its explanation together.
struct Parsed {
  TServiceCommandLine line;
  std::string out;
  std::string err;
};

Parsed Parse(std::vector<std::string> arguments, bool withServiceCommands) {
  // The parser takes the program name as its first argument, so the cases list only what follows
  // it. `arguments` is a copy, which leaves the case's own list as it was for the trace.
  arguments.insert(arguments.begin(), "doorlock-service");
  std::ostringstream out, err;
  Parsed parsed{ParseServiceCommandLine(arguments, withServiceCommands, out, err), "", ""};
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// An accepted line leaves Exit empty and the error stream silent, and whatever it does not give
// keeps its default: Run, an empty run folder, AutoStart true. So "install --start demand" with a
// run folder gives Install, that folder and AutoStart false, while "install" alone keeps AutoStart
// true. Values are given both as the next argument and after "=".
TEST(ServiceCommandLine, ReadsTheCommandsAndTheirOptions) {
  struct Case {
    std::vector<std::string> arguments;
    bool withServiceCommands;
    TServiceCommand command;
    std::string runFolder;
    bool autoStart;
  };
  const Case cases[] = {
      {{}, false, TServiceCommand::Run, "", true},
      {{"--run-folder", "/var/lib/doorlock-interface"},
       false,
       TServiceCommand::Run,
       "/var/lib/doorlock-interface",
       true},
      {{"--run-folder=C:\\门锁"}, true, TServiceCommand::Run, "C:\\门锁", true},
      {{"install"}, true, TServiceCommand::Install, "", true},
      {{"install", "--start", "demand", "--run-folder", "D:\\数据"},
       true,
       TServiceCommand::Install,
       "D:\\数据",
       false},
      {{"install", "--start=auto"}, true, TServiceCommand::Install, "", true},
      {{"uninstall"}, true, TServiceCommand::Uninstall, "", true},
      {{"--check-config"}, false, TServiceCommand::CheckConfig, "", true},
      {{"--check-config", "--run-folder", "/var/lib/doorlock-interface"},
       false,
       TServiceCommand::CheckConfig,
       "/var/lib/doorlock-interface",
       true},
      {{"--run-folder=C:\\门锁", "--check-config"},
       true,
       TServiceCommand::CheckConfig,
       "C:\\门锁",
       true},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.arguments, c.withServiceCommands);
    // The error text is in the trace so that a case refused by mistake shows the parser's reason.
    SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + parsed.err);
    EXPECT_FALSE(parsed.line.Exit.has_value());
    EXPECT_EQ(parsed.line.Command, c.command);
    EXPECT_EQ(parsed.line.RunFolder, c.runFolder);
    EXPECT_EQ(parsed.line.AutoStart, c.autoStart);
    EXPECT_EQ(parsed.err, "");
  }
}

// `named` is the word that the message must hold: the value when the value is wrong ("sometimes"),
// the option when its value is missing or empty, and --check-config when it meets a command,
// whichever of the two comes first.
TEST(ServiceCommandLine, ABadCommandLineIsOneLineNamingItAndStatus2) {
  struct Case {
    std::vector<std::string> arguments;
    bool withServiceCommands;
    std::string named;
  };
  const Case cases[] = {
      // Where the service manager is not driven by the program (Linux), the commands
      // are arguments it does not take.
      {{"install"}, false, "install"},
      {{"uninstall"}, false, "uninstall"},
      {{"--bogus"}, true, "--bogus"},
      {{"install", "--start", "sometimes"}, true, "sometimes"},
      {{"install", "--start"}, true, "--start"},
      {{"install", "--run-folder", ""}, true, "--run-folder"},
      {{"uninstall", "--start", "auto"}, true, "--start"},
      {{"install", "uninstall"}, true, "uninstall"},
      {{"--run-folder"}, true, "--run-folder"},
      {{"extra"}, true, "extra"},
      {{"install", "--check-config"}, true, "--check-config"},
      {{"--check-config", "uninstall"}, true, "--check-config"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.arguments, c.withServiceCommands);
    SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + parsed.err);
    // An ASSERT, because the next line dereferences Exit; a failure here leaves the test without
    // trying the later cases.
    ASSERT_TRUE(parsed.line.Exit.has_value());
    EXPECT_EQ(*parsed.line.Exit, kExitUsage);
    // Searching backwards from position 0 can match only at position 0, so this checks the prefix.
    EXPECT_EQ(parsed.err.rfind("doorlock-service: ", 0), 0u);
    // The first newline is also the last character, hence exactly one line. For an empty text both
    // sides would be npos, and the prefix check is what catches that.
    EXPECT_EQ(parsed.err.find('\n'), parsed.err.size() - 1);
    EXPECT_NE(parsed.err.find(c.named), std::string::npos);
  }
}

TEST(ServiceCommandLine, HelpNamesTheCommandsOnlyWhereTheyExist) {
  const Parsed windows = Parse({"--help"}, true);
  ASSERT_TRUE(windows.line.Exit.has_value());
  EXPECT_EQ(*windows.line.Exit, 0);
  EXPECT_NE(windows.out.find("install"), std::string::npos) << windows.out;
  EXPECT_NE(windows.out.find("uninstall"), std::string::npos) << windows.out;
  EXPECT_NE(windows.out.find("--run-folder DIR"), std::string::npos) << windows.out;

  const Parsed linux = Parse({"--help"}, false);
  ASSERT_TRUE(linux.line.Exit.has_value());
  EXPECT_EQ(*linux.line.Exit, 0);
  // One search covers both commands, since "uninstall" contains "install"; the help may not use
  // the word anywhere else either.
  EXPECT_EQ(linux.out.find("install"), std::string::npos) << linux.out;
  EXPECT_NE(linux.out.find("SIGTERM"), std::string::npos) << linux.out;

  const Parsed installHelp = Parse({"install", "--help"}, true);
  EXPECT_NE(installHelp.out.find("auto|demand"), std::string::npos) << installHelp.out;
}

}  // namespace
