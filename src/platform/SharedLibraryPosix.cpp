/*
 * Loads and binds through dlopen; RTLD_NOW makes an unresolved symbol fail here instead of at a
 * later call.
 */
#include <dlfcn.h>

#include "platform/SharedLibrary.h"

void* SharedLibrary::Open(const std::filesystem::path& path, std::string& reason) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which a std::string cannot take.
    const char* text = dlerror();
    reason = text != nullptr ? text : "unknown error";
  }
  return handle;
}

SharedLibrary::~SharedLibrary() {
  dlclose(handle_);
}

SharedLibrary::FunctionAddress SharedLibrary::Find(const char* name) const {
  dlerror();  // clear an earlier error
  return reinterpret_cast<FunctionAddress>(dlsym(handle_, name));
}
