/*
 * Asks the system for the running program's path and drops the file name, in a branch chosen at
 * compile time.
 */
#include "platform/ExecutablePath.h"

#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

std::filesystem::path ExecutableFolder() {
#ifdef _WIN32
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
  // A result equal to the buffer size means the path was cut.
  if (n == 0 || n == std::size(buffer))
    throw std::runtime_error("cannot find the executable's path");
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#else
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    throw std::system_error(error, "cannot find the executable's path");
  return self.parent_path();
#endif
}
