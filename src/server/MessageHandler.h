#pragma once

#include <memory>
#include <string>
#include <string_view>

// The connection a message handler answers on. A handler may only write its reply
// (one block of bytes, written whole) and, for the door-lock kind, set KeepConnection.
// It neither reads from the connection nor closes it.
class TConnection {
 public:
  virtual ~TConnection() = default;
  // Writes `bytes` in one piece; throws std::runtime_error when that fails.
  virtual void Write(std::string_view bytes) = 0;

  // Cleared when the connection is accepted; set by a door-lock request that asks for
  // the connection to stay open after its reply. Only the connection's thread uses it.
  bool KeepConnection = false;
};

// One request of one interface kind. The server creates a handler per request, calls
// HandleRequest once on the connection's thread and frees it, also when it throws.
class TMessageHandler {
 public:
  virtual ~TMessageHandler() = default;
  virtual void HandleRequest(TConnection& connection, const std::string& request) = 0;
};
