#include "platform/SharedLibrary.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
// The system's message for the last error, in UTF-8 like every other text of the
// program (the message is in the system's language, e.g. Chinese).
std::string LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (n != 0 && text != nullptr) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      message.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), message.data(), size, nullptr,
                          nullptr);
    }
  }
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
