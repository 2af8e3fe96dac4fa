/*
 * Passes the path's native bytes to fopen without any conversion.
 */
#include "platform/FileOpen.h"

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}
