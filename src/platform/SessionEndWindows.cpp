#include <windows.h>

#include "platform/SessionEnd.h"

bool IsSessionEndMessage(std::string_view eventType, const void* message) {
  // Qt's name for the messages of Windows' own window procedures (a MSG).
  if (eventType != "windows_generic_MSG" || message == nullptr)
    return false;
  const auto* msg = static_cast<const MSG*>(message);
  // wParam is FALSE when the session's end was cancelled after all.
  return msg->message == WM_ENDSESSION && msg->wParam != FALSE;
}
