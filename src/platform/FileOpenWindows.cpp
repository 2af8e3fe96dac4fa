#include <string>

#include "platform/FileOpen.h"

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  // The mode is ASCII.
  const std::string narrow(mode);
  // Widens char by char, which is right only for ASCII, because _wfopen needs a wide mode too.
  const std::wstring wide(narrow.begin(), narrow.end());
  return _wfopen(path.c_str(), wide.c_str());
}
