// The Windows service runs in a console or under a wrapper: no manager to tell.
#include "platform/ServiceNotify.h"

void NotifyServiceReady() {}

void NotifyServiceStopping() {}
