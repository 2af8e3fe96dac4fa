// Child processes on Windows (and wine): each one is made inside the launcher's job, so
// that it ends with the launcher however the launcher's process ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "encoder/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// A child that waits for a line on its standard input.
std::unique_ptr<ChildProcess> LineReader(ChildProcessLauncher& launcher) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_GT(length, 0u);
  return launcher.Start(std::filesystem::path(std::wstring(system, length)) / L"cmd.exe",
                        {"/c", "set /p line="});
}

bool InAJob(long id) {
  // Full query rights: wine refuses IsProcessInJob on a handle with the limited ones.
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr)
    return false;
  BOOL in = FALSE;
  const BOOL asked = IsProcessInJob(process, nullptr, &in);
  CloseHandle(process);
  return asked && in;
}

TEST(ChildProcessWindows, TheChildIsInTheJobFromItsStartAndEndsWhenTheJobCloses) {
  auto launcher = std::make_unique<ChildProcessLauncher>();
  auto child = LineReader(*launcher);
  EXPECT_EQ(child->Ended(), std::nullopt);
  EXPECT_TRUE(InAJob(child->Id()));
  // The launcher's job handle is the last one: closing it kills the child that still
  // waits for its line, as when the launcher's process dies.
  launcher.reset();
  EXPECT_NE(child->Ended(10s), std::nullopt);
}

}  // namespace
