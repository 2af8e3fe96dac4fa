// A library that stands in for an encoder library slow or fatal to load: while the
// encoder host loads it, before the host can answer that it loaded, it does what the
// file "<its file name>.load" beside it says:
//
//   sleep <ms>   writes "<its file name>.loading", waits that long, then writes
//                "<its file name>.loaded"
//   die          ends its process at once, as a kill would (signal 9 on Linux)
//
// Without that file it loads at once. Its functions succeed and do nothing.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "encoder/WrenDll.h"

#ifdef _WIN32
#include <windows.h>
#define EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#include <signal.h>
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::filesystem::path OwnFile() {
#ifdef _WIN32
  HMODULE module = nullptr;
  wchar_t name[MAX_PATH] = {};
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&OwnFile), &module) ||
      GetModuleFileNameW(module, name, MAX_PATH) == 0)
    return {};
  return std::filesystem::path(name);
#else
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnFile), &info) == 0 || info.dli_fname == nullptr)
    return {};
  return std::filesystem::path(info.dli_fname);
#endif
}

// The file beside the library named after it with `suffix`.
std::filesystem::path Beside(const std::filesystem::path& self, const char* suffix) {
  return std::filesystem::path(self) += suffix;
}

void Mark(const std::filesystem::path& file) {
  std::ofstream(file) << "x\n";
}

[[noreturn]] void Die() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 9);
#else
  ::raise(SIGKILL);
#endif
  std::_Exit(9);
}

// Runs while the library loads.
struct TLoad {
  TLoad() {
    const std::filesystem::path self = OwnFile();
    if (self.empty())
      return;
    std::ifstream order(Beside(self, ".load"));
    std::string what;
    if (!(order >> what))
      return;
    if (what == "die")
      Die();
    long ms = 0;
    if (what == "sleep" && order >> ms) {
      Mark(Beside(self, ".loading"));
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Mark(Beside(self, ".loaded"));
    }
  }
} load;

}  // namespace

EXPORT std::int32_t WRENDLL_CALL opencomm(std::int32_t) {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL closecomm() {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL makecard(const char*, const char*, const char*, const char*,
                                          const char*, const char*, const char*) {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL readcard(char*, const char*) {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL deletecard(const char*) {
  return 0;
}
