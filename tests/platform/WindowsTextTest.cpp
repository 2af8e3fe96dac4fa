// The command lines and error texts of the Windows units: what a child process or the
// service manager is handed must split back, through the system's own parser, into
// exactly the arguments that were given.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/WindowsText.h"

namespace {

// The arguments that CommandLineToArgvW reads from `line`, in UTF-8.
std::vector<std::string> Split(const std::wstring& line) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr)
    return arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

TEST(WindowsText, EachArgumentSplitsBackAsItWas) {
  const std::string program = "C:\\Program Files\\Door-lock interface\\doorlock-service.exe";
  const std::vector<std::string> cases = {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "C:\\data\\",
      "C:\\data folder\\",
      "C:\\data folder\\\\",
      "back\\\\slashes\\\"quote",
      "a\\\\\\\"b",
      "\\\\server\\share",
      "--run-folder=C:\\门锁数据\\",
      "门锁 数据",
  };
  for (const std::string& argument : cases) {
    std::wstring line;
    AppendCommandLineArgument(line, WideFromUtf8(program));
    AppendCommandLineArgument(line, WideFromUtf8(argument));
    AppendCommandLineArgument(line, L"last");
    const std::vector<std::string> expected = {program, argument, "last"};
    EXPECT_EQ(Split(line), expected) << Utf8FromWide(line);
  }
  // All of them on one line.
  std::wstring line;
  AppendCommandLineArgument(line, WideFromUtf8(program));
  for (const std::string& argument : cases)
    AppendCommandLineArgument(line, WideFromUtf8(argument));
  std::vector<std::string> expected = {program};
  expected.insert(expected.end(), cases.begin(), cases.end());
  EXPECT_EQ(Split(line), expected) << Utf8FromWide(line);
}

TEST(WindowsText, AnErrorIsTheSystemsMessageWithoutItsEnd) {
  for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}}) {
    const std::string text = WindowsErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text, "error " + std::to_string(code));
    EXPECT_EQ(std::string_view(".\r\n ").find(text.back()), std::string_view::npos) << text;
  }
  // A code of an application's own (bit 29), which the system has no message for.
  EXPECT_EQ(WindowsErrorText(0x20001234), "error " + std::to_string(0x20001234));
}

}  // namespace
