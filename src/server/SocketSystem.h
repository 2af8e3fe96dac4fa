#pragma once

// The socket calls that differ between the systems, for SocketControl.cpp: each is
// defined once for POSIX (SocketControlPosix.cpp) and once for Windows
// (SocketControlWindows.cpp). The error functions read the error of the last call.

#include <cstddef>
#include <system_error>

#include "server/SocketControl.h"

namespace socket_control::native {

std::error_code LastError();
// The last call ran out of its time (a send time-out), or would have waited.
bool LastErrorIsTimeout();
// The last call was interrupted by a signal.
bool LastErrorIsInterrupt();

// Bounds the next blocking send on the socket (SO_SNDTIMEO); `milliseconds` >= 1.
bool SetSendTimeout(TNativeSocket socket, long long milliseconds);
// Waits at most `milliseconds` for the socket to become readable (data, end of stream
// or error): 1 readable, 0 not within the time (or interrupted), -1 failed.
int WaitReadable(TNativeSocket socket, long long milliseconds);
// One send of at most `size` bytes without raising a signal: the bytes sent, or -1.
long long Send(TNativeSocket socket, const char* data, std::size_t size);
// One receive of at most `size` bytes that does not wait: the bytes received, 0 at the
// end of the stream, or -1.
long long Receive(TNativeSocket socket, char* data, std::size_t size);
// Shuts down the sending side; false when the socket is not connected any more.
bool ShutdownSending(TNativeSocket socket);

}  // namespace socket_control::native
