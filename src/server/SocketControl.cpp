#include "server/SocketControl.h"

#include <algorithm>
#include <climits>

#include "server/SocketSystem.h"

namespace socket_control {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline`, rounded up; 0 once it has passed.
long long MillisecondsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero())
    return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

}  // namespace

std::error_code SendAll(TNativeSocket socket, std::string_view bytes,
                        std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const long long left = MillisecondsLeft(deadline);
    if (left == 0)
      return std::make_error_code(std::errc::timed_out);
    // At least 1 ms: 0 would mean no bound.
    if (!native::SetSendTimeout(socket, std::max(left, 1LL)))
      return native::LastError();
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), INT_MAX);
    const long long sent = native::Send(socket, bytes.data(), chunk);
    if (sent < 0) {
      if (native::LastErrorIsInterrupt())
        continue;
      if (native::LastErrorIsTimeout())
        return std::make_error_code(std::errc::timed_out);
      return native::LastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

void ShutdownAndDrain(TNativeSocket socket, std::chrono::milliseconds maxWait,
                      std::size_t maxBytes) {
  if (!native::ShutdownSending(socket))
    return;  // not connected any more: nothing to hand over
  const Clock::time_point deadline = Clock::now() + maxWait;
  char chunk[4096];
  std::size_t discarded = 0;
  while (discarded < maxBytes) {
    const long long left = MillisecondsLeft(deadline);
    if (left == 0)
      return;
    const int ready = native::WaitReadable(socket, left);
    if (ready < 0)
      return;
    if (ready == 0)
      continue;  // interrupted, or the time is up: looked at again above
    const std::size_t want = std::min(sizeof chunk, maxBytes - discarded);
    const long long received = native::Receive(socket, chunk, want);
    if (received < 0 && (native::LastErrorIsInterrupt() || native::LastErrorIsTimeout()))
      continue;
    if (received <= 0)
      return;  // the peer's end of stream, or the connection is gone
    discarded += static_cast<std::size_t>(received);
  }
}

}  // namespace socket_control
