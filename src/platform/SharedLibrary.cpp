#include "platform/SharedLibrary.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr)
    LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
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

SharedLibrary::SharedLibrary(std::filesystem::path path) : path_(std::move(path)) {
#ifdef _WIN32
  handle_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (handle_ == nullptr)
    throw std::runtime_error("Cannot load the library \"" + PathText(path_) +
                             "\": " + LastErrorText());
}

SharedLibrary::~SharedLibrary() {
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

SharedLibrary::FunctionAddress SharedLibrary::Function(const char* name) const {
#ifdef _WIN32
  const auto address =
      reinterpret_cast<FunctionAddress>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  dlerror();  // clear an earlier error
  const auto address = reinterpret_cast<FunctionAddress>(dlsym(handle_, name));
#endif
  if (address == nullptr)
    throw std::runtime_error("The library \"" + PathText(path_) + "\" has no function \"" + name +
                             "\"");
  return address;
}
