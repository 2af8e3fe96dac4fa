#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "platform/CommandLine.h"
#include "platform/WindowsText.h"

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
      arguments.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    if (static_cast<int>(arguments.size()) == argc)
      return arguments;
  }
  // The wide command line does not split as main()'s did: main()'s arguments then.
  return std::vector<std::string>(argv, argv + argc);
}
