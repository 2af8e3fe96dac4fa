/*
 * Builds the throwing and non-throwing ways to load a library on the platform's Open and Find.
 */
#include "platform/SharedLibrary.h"

#include <stdexcept>

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

SharedLibrary::SharedLibrary(std::filesystem::path path) : path_(std::move(path)) {
  std::string reason;
  // A throw from this constructor skips the destructor, so a null handle is never closed.
  handle_ = Open(path_, reason);
  if (handle_ == nullptr)
    throw std::runtime_error("Cannot load the library \"" + PathText(path_) + "\": " + reason);
}

std::unique_ptr<SharedLibrary> SharedLibrary::TryLoad(std::filesystem::path path,
                                                      std::string& reason) {
  void* handle = Open(path, reason);
  if (handle == nullptr)
    return nullptr;
  // The two-argument constructor is private, so std::make_unique could not call it. The path is
  // moved only now, after Open has used it.
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(std::move(path), handle));
}

SharedLibrary::FunctionAddress SharedLibrary::Function(const char* name) const {
  const FunctionAddress address = Find(name);
  if (address == nullptr)
    throw std::runtime_error("The library \"" + PathText(path_) + "\" has no function \"" + name +
                             "\"");
  return address;
}
