#pragma once

// The stop requests' parts that only Windows has (StopSignalWindows.cpp), for the
// service's control handler and the tests.

// What the console control handler does with `event`: true when it took the event as
// the stop request, false when it does not take it (a second Ctrl+C or Ctrl+Break,
// which the handler then answers by ending the process, or an event of another kind).
// In a service a log-off is taken and does nothing: it is a user's, not the service's.
int HandleConsoleControl(unsigned long event);

// The service manager's stop, shut-down or pre-shut-down control: the stop request, as
// the first Ctrl+C is. Later ones (and a Ctrl+C after one) change nothing.
void RequestServiceStop();

// The process runs as a service from now on: Windows sends a service's process the
// console's log-off event whenever a user logs off, which is no reason to stop.
void RunAsService();
