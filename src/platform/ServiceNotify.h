#pragma once

#include <chrono>

// Tells the service manager how the service stands, when it asked to be told: systemd
// starts a unit of Type=notify with NOTIFY_SOCKET set and counts the service as
// started only once it is ready; Windows' Service Control Manager is told each state
// and each step of the shut-down of a service it started (platform/ServiceManager.h).
// Without NOTIFY_SOCKET, and on Windows in a console, these do nothing. They never fail and never
// wait: a message that cannot be sent at once (the socket is gone, or its queue is full because the
// manager does not keep up) is dropped, so that the service never hangs on its manager, least of
// all when it has been told to stop.

// The service is ready: its server listens ("READY=1").
void NotifyServiceReady();

// The service has begun to shut down ("STOPPING=1").
void NotifyServiceStopping();

// The next step of the shut-down begins, which takes up to `longest` (Windows: the
// wait hint of a new check point; systemd's TimeoutStopSec covers the whole stop).
void NotifyServiceStopStep(std::chrono::milliseconds longest);
