#pragma once

#include <string_view>

// Whether a window-system message, as the UI toolkit hands it to a native event filter
// (its kind and the message itself), says that the user's session is ending: on Windows
// WM_ENDSESSION with the session really ending (log-off or shut-down; the system ends
// the process once the message has been handled). Never on Linux, where the end of the
// session reaches a program as a stop signal.
bool IsSessionEndMessage(std::string_view eventType, const void* message);
