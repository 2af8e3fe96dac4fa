#include "platform/SocketControl.h"

#include <algorithm>
#include <climits>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#endif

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

std::error_code LastError() {
#ifdef _WIN32
  return std::error_code(WSAGetLastError(), std::system_category());
#else
  return std::error_code(errno, std::system_category());
#endif
}

bool LastErrorIsTimeout() {
#ifdef _WIN32
  const int error = WSAGetLastError();
  return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

bool LastErrorIsInterrupt() {
#ifdef _WIN32
  return WSAGetLastError() == WSAEINTR;
#else
  return errno == EINTR;
#endif
}

// Bounds the next blocking send on the socket; at least 1 ms (0 would mean no bound).
bool SetSendTimeout(TNativeSocket socket, long long milliseconds) {
  milliseconds = std::max(milliseconds, 1LL);
#ifdef _WIN32
  const DWORD value = static_cast<DWORD>(std::min<long long>(milliseconds, MAXDWORD - 1));
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDTIMEO,
                    reinterpret_cast<const char*>(&value), sizeof value) == 0;
#else
  timeval value{};
  value.tv_sec = static_cast<decltype(value.tv_sec)>(milliseconds / 1000);
  value.tv_usec = static_cast<decltype(value.tv_usec)>((milliseconds % 1000) * 1000);
  return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
#endif
}

// Waits at most `milliseconds` for the socket to become readable (data, end of stream
// or error): 1 readable, 0 not within the time, -1 failed.
int WaitReadable(TNativeSocket socket, long long milliseconds) {
#ifdef _WIN32
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  timeval wait{};
  wait.tv_sec = static_cast<long>(milliseconds / 1000);
  wait.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
  const int result = select(0, &readable, nullptr, nullptr, &wait);
  return result == SOCKET_ERROR ? -1 : (result > 0 ? 1 : 0);
#else
  pollfd entry{socket, POLLIN, 0};
  const int result =
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(milliseconds, INT_MAX)));
  if (result < 0)
    return LastErrorIsInterrupt() ? 0 : -1;
  return result > 0 ? 1 : 0;
#endif
}

}  // namespace

std::error_code SendAll(TNativeSocket socket, std::string_view bytes,
                        std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const long long left = MillisecondsLeft(deadline);
    if (left == 0)
      return std::make_error_code(std::errc::timed_out);
    if (!SetSendTimeout(socket, left))
      return LastError();
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), INT_MAX);
#ifdef _WIN32
    const int sent = send(static_cast<SOCKET>(socket), bytes.data(), static_cast<int>(chunk), 0);
    if (sent == SOCKET_ERROR) {
#else
#ifdef MSG_NOSIGNAL
    constexpr int kFlags = MSG_NOSIGNAL;  // an EPIPE error instead of SIGPIPE
#else
    constexpr int kFlags = 0;
#endif
    const ssize_t sent = ::send(socket, bytes.data(), chunk, kFlags);
    if (sent < 0) {
#endif
      if (LastErrorIsInterrupt())
        continue;
      if (LastErrorIsTimeout())
        return std::make_error_code(std::errc::timed_out);
      return LastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

bool PeerHasEnded(TNativeSocket socket) {
#ifdef _WIN32
  // Readable with nothing to read means the end of the stream or an error.
  if (WaitReadable(socket, 0) != 1)
    return false;
  u_long pending = 0;
  return ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &pending) != 0 || pending == 0;
#else
  short events = POLLIN;
#ifdef POLLRDHUP
  events |= POLLRDHUP;  // the peer's end of stream, also while data is still queued
#endif
  pollfd entry{socket, events, 0};
  if (::poll(&entry, 1, 0) <= 0)
    return false;
  short ended = POLLERR | POLLHUP | POLLNVAL;
#ifdef POLLRDHUP
  ended |= POLLRDHUP;
#endif
  if ((entry.revents & ended) != 0)
    return true;
  int pending = 0;
  return (entry.revents & POLLIN) != 0 && ::ioctl(socket, FIONREAD, &pending) == 0 && pending == 0;
#endif
}

std::size_t PendingBytes(TNativeSocket socket) {
#ifdef _WIN32
  u_long pending = 0;
  if (ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &pending) != 0)
    return 0;
#else
  int pending = 0;
  if (::ioctl(socket, FIONREAD, &pending) != 0 || pending < 0)
    return 0;
#endif
  return static_cast<std::size_t>(pending);
}

void ShutdownAndDrain(TNativeSocket socket, std::chrono::milliseconds maxWait,
                      std::size_t maxBytes) {
#ifdef _WIN32
  if (shutdown(static_cast<SOCKET>(socket), SD_SEND) != 0)
    return;  // not connected any more: nothing to hand over
#else
  if (::shutdown(socket, SHUT_WR) != 0)
    return;
#endif
  const Clock::time_point deadline = Clock::now() + maxWait;
  char chunk[4096];
  std::size_t discarded = 0;
  while (discarded < maxBytes) {
    const long long left = MillisecondsLeft(deadline);
    if (left == 0)
      return;
    const int ready = WaitReadable(socket, left);
    if (ready < 0)
      return;
    if (ready == 0)
      continue;  // interrupted, or the time is up: looked at again above
    const std::size_t want = std::min(sizeof chunk, maxBytes - discarded);
#ifdef _WIN32
    const int received = recv(static_cast<SOCKET>(socket), chunk, static_cast<int>(want), 0);
#else
#ifdef MSG_DONTWAIT
    constexpr int kFlags = MSG_DONTWAIT;
#else
    constexpr int kFlags = 0;
#endif
    const ssize_t received = ::recv(socket, chunk, want, kFlags);
#endif
    if (received < 0 && (LastErrorIsInterrupt() || LastErrorIsTimeout()))
      continue;
    if (received <= 0)
      return;  // the peer's end of stream, or the connection is gone
    discarded += static_cast<std::size_t>(received);
  }
}

}  // namespace socket_control
