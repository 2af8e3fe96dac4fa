// Windows has neither SIGPIPE nor descriptors that a closed standard handle would hand
// to the next file: only the stop handlers are installed.
#include "platform/ProcessSetup.h"
#include "platform/StopSignal.h"

void PrepareProcess() {
  InstallStopHandlers();
}

bool DisplayMissing() {
  return false;
}
