/*
 * Follows the /proc/self/exe link, so neither the working directory nor argv[0] affects the
 * answer.
 */
#include <system_error>

#include "platform/ExecutablePath.h"

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    throw std::system_error(error, "cannot find the executable's path");
  return self.parent_path();
}
