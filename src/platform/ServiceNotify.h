#pragma once

// Tells the service manager how the service stands, when it asked to be told: systemd
// starts a unit of Type=notify with NOTIFY_SOCKET set and counts the service as
// started only once it is ready. Without NOTIFY_SOCKET, and on Windows, these do
// nothing. They never fail and never wait: a message that cannot be sent at once (the
// socket is gone, or its queue is full because the manager does not keep up) is
// dropped, so that the service never hangs on its manager, least of all when it has
// been told to stop.

// The service is ready: its server listens ("READY=1").
void NotifyServiceReady();

// The service has begun to shut down ("STOPPING=1").
void NotifyServiceStopping();
