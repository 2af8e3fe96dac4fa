// A library whose makecard starts a helper process and then ends the host, for the test
// of a host whose pipes outlive it: the helper inherits the host's standard input,
// output and error and keeps them for 60 seconds. Its process id is written to
// "helper.pid" beside the library, so that the test can end it. The other functions
// succeed and do nothing.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "encoder/WrenDll.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string HelperPidFile() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&HelperPidFile), &info) == 0 || info.dli_fname == nullptr)
    return "helper.pid";
  const std::string library = info.dli_fname;
  return library.substr(0, library.find_last_of('/') + 1) + "helper.pid";
}

}  // namespace

EXPORT std::int32_t WRENDLL_CALL opencomm(std::int32_t) {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL closecomm() {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL makecard(const char*, const char*, const char*, const char*,
                                          const char*, const char*, const char*) {
  const std::string pidFile = HelperPidFile();
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  if (std::FILE* file = std::fopen(pidFile.c_str(), "w")) {
    std::fprintf(file, "%ld\n", static_cast<long>(helper));
    std::fclose(file);
  }
  ::_exit(3);
}
EXPORT std::int32_t WRENDLL_CALL readcard(char*, const char*) {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL deletecard(const char*) {
  return 0;
}
