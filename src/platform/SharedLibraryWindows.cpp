#include <windows.h>

#include <system_error>

#include "platform/SharedLibrary.h"
#include "platform/WindowsText.h"

void* SharedLibrary::Open(const std::filesystem::path& path, std::string& reason) {
  // The library's own folder is searched first for the libraries it needs. Windows
  // leaves that undefined for a relative name, so the name is made absolute first.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  void* handle = LoadLibraryExW((absolute.empty() ? path : absolute).c_str(), nullptr,
                                LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr)
    reason = WindowsErrorText(GetLastError());
  return handle;
}

SharedLibrary::~SharedLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary::FunctionAddress SharedLibrary::Find(const char* name) const {
  return reinterpret_cast<FunctionAddress>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
