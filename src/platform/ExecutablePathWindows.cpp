/*
 * Takes the path of the process's own executable, which the null module handle stands for, and
 * drops the file name.
 */
#include <windows.h>

#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/ExecutablePath.h"

std::filesystem::path ExecutableFolder() {
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
  // Zero means failure, a full buffer a truncated path.
  if (n == 0 || n == std::size(buffer))
    throw std::runtime_error("cannot find the executable's path");
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}
