#include "platform/ServiceNotify.h"

#ifdef DOORLOCK_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

void Notify([[maybe_unused]] const char* state) {
#ifdef DOORLOCK_SYSTEMD
  // 0: NOTIFY_SOCKET stays set, for the later messages. A negative result (the
  // socket is gone) changes nothing for the service.
  (void)sd_notify(0, state);
#endif
}

}  // namespace

void NotifyServiceReady() {
  Notify("READY=1");
}

void NotifyServiceStopping() {
  Notify("STOPPING=1");
}
