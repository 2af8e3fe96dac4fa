/*
 * Creates a uniquely named folder, deletes it with its contents on destruction, and reads and
 * writes whole files as raw bytes. Writing to a file that cannot be opened throws, while reading
 * one gives an empty string, so a caller who must tell missing from empty has to check.
 */
#include "support/TempDir.h"

#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
// On Windows the folder's name holds Chinese characters, so that every test that runs
// in one also shows that run folders with such names work (wide file names throughout).
TempDir::TempDir() {
  std::random_device random;
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        parent / (L"doorlock-test-\u95E8\u9501-" + std::to_wstring(random()));
    std::error_code error;
    // An existing folder gives false without an error, and only then is another name tried.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error)
      throw std::system_error(error, "create_directory");
  }
  throw std::runtime_error("no free name for a temporary folder");
}
#else
TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the path must be a modifiable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "doorlock-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}
