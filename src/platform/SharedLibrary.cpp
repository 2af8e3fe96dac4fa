#include "platform/SharedLibrary.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include "platform/WindowsText.h"
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
std::string LastErrorText() {
  return WindowsErrorText(GetLastError());
}
#else
std::string LastErrorText() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}
#endif

}  // namespace

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void* SharedLibrary::Open(const std::filesystem::path& path, std::string& reason) {
#ifdef _WIN32
  // The library's own folder is searched first for the libraries it needs. Windows
  // leaves that undefined for a relative name, so the name is made absolute first.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  void* handle = LoadLibraryExW((absolute.empty() ? path : absolute).c_str(), nullptr,
                                LOAD_WITH_ALTERED_SEARCH_PATH);
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (handle == nullptr)
    reason = LastErrorText();
  return handle;
}

SharedLibrary::SharedLibrary(std::filesystem::path path) : path_(std::move(path)) {
  std::string reason;
  handle_ = Open(path_, reason);
  if (handle_ == nullptr)
    throw std::runtime_error("Cannot load the library \"" + PathText(path_) + "\": " + reason);
}

std::unique_ptr<SharedLibrary> SharedLibrary::TryLoad(std::filesystem::path path,
                                                      std::string& reason) {
  void* handle = Open(path, reason);
  if (handle == nullptr)
    return nullptr;
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(std::move(path), handle));
}

SharedLibrary::~SharedLibrary() {
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

SharedLibrary::FunctionAddress SharedLibrary::Find(const char* name) const {
#ifdef _WIN32
  return reinterpret_cast<FunctionAddress>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  dlerror();  // clear an earlier error
  return reinterpret_cast<FunctionAddress>(dlsym(handle_, name));
#endif
}

SharedLibrary::FunctionAddress SharedLibrary::Function(const char* name) const {
  const FunctionAddress address = Find(name);
  if (address == nullptr)
    throw std::runtime_error("The library \"" + PathText(path_) + "\" has no function \"" + name +
                             "\"");
  return address;
}
