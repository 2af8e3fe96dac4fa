/*
 * Readies the standard descriptors first, then the signals, reporting no failure of its own system
 * calls; the display test only reads the environment.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ProcessSetup.h"
#include "platform/StopSignal.h"

namespace {

void OpenNullOnClosedStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    // Only EBADF means closed; an open descriptor, whatever it refers to, is left alone.
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free descriptor: this one, since those below it are open by now.
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0)
      return;
    // With only 2 closed, open returns 2, and closing it here would undo the work.
    if (opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
}

}  // namespace

void PrepareProcess() {
  OpenNullOnClosedStandardDescriptors();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  InstallStopHandlers();
}

bool DisplayMissing() {
  // An empty value counts as unset.
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
  };
  return unset("DISPLAY") && unset("WAYLAND_DISPLAY");
}
