#pragma once

#include <filesystem>
#include <memory>
#include <string>

// A shared library loaded from a given file and kept loaded for the life of this
// object. Its functions are bound by name; a library or function that cannot be found
// is an error naming the file (and the function).
class SharedLibrary {
 public:
  // A function's address as the loader hands it out; cast it to the function's type.
  using FunctionAddress = void (*)();

  // Loads the library with all its symbols resolved at once. Throws
  // std::runtime_error naming the file and the loader's reason when it cannot.
  explicit SharedLibrary(std::filesystem::path path);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // As the constructor, without throwing: null when the library cannot be loaded, with
  // the loader's reason in `reason`.
  static std::unique_ptr<SharedLibrary> TryLoad(std::filesystem::path path, std::string& reason);

  const std::filesystem::path& Path() const { return path_; }

  // The address of the exported function `name`, or null when there is none.
  FunctionAddress Find(const char* name) const;

  // The address of the exported function `name`. Throws std::runtime_error naming the
  // function and the file when the library does not export it.
  FunctionAddress Function(const char* name) const;

  // The same, cast to the function pointer type F.
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Function(name));
  }

 private:
  SharedLibrary(std::filesystem::path path, void* handle)
      : path_(std::move(path)), handle_(handle) {}
  // The loader's handle of `path`; null with the loader's reason in `reason`.
  static void* Open(const std::filesystem::path& path, std::string& reason);

  std::filesystem::path path_;
  void* handle_ = nullptr;
};

// A path as UTF-8 text, for messages.
std::string PathText(const std::filesystem::path& path);
