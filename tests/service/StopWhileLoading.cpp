// Put before a program with LD_PRELOAD: while the program's libraries are initialised,
// this one's initialiser sends the process a SIGTERM, as a service manager's stop may
// come at any moment of a start. The programs that the process starts (the encoder
// host) do not get it.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void StopWhileLoading() {
  unsetenv("LD_PRELOAD");
  kill(getpid(), SIGTERM);
}
