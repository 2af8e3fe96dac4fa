#pragma once

// Tells the service manager how the service stands, when it asked to be told: systemd
// starts a unit of Type=notify with NOTIFY_SOCKET set and counts the service as
// started only once it is ready. Without NOTIFY_SOCKET, and in a build without
// libsystemd (DOORLOCK_SYSTEMD off, e.g. on Windows), these do nothing. They never
// fail: a message that cannot be sent is dropped.

// The service is ready: its server listens ("READY=1").
void NotifyServiceReady();

// The service has begun to shut down ("STOPPING=1").
void NotifyServiceStopping();
