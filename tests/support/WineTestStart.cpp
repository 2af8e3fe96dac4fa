// Linked into every Windows test program: what it does, before its main, for
// tests/windows/run-under-wine.sh, which runs it under wine. When the variable
// DOORLOCK_WINE_TEST_STARTED names a file, the program
//
//   - creates that file: it got past wine's loader, its libraries and their
//     initialisers (a program that fails without it never started);
//   - sets WINEDEBUG to -all for the programs it starts (the encoder hosts, the
//     service): the script shows wine's own error lines of the test program, but the
//     tests compare what the hosts write to their standard error exactly;
//   - removes the variable, so that no program it starts creates the file.
//
// Without the variable (on Windows itself) it does nothing.
#include <windows.h>

#include <string>

namespace {

struct TWineTestStart {
  TWineTestStart() {
    const wchar_t* const name = L"DOORLOCK_WINE_TEST_STARTED";
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
      return;
    std::wstring file(size, L'\0');
    file.resize(GetEnvironmentVariableW(name, file.data(), size));
    SetEnvironmentVariableW(name, nullptr);
    SetEnvironmentVariableW(L"WINEDEBUG", L"-all");
    const HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE)
      CloseHandle(created);
  }
} wineTestStart;

}  // namespace
