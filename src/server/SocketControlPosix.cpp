/*
 * Makes the POSIX calls behind the socket functions: the wrappers in native serve the send and
 * drain loops of SocketControl.cpp, the rest answer callers directly. A failing call leaves its
 * reason in errno, which the error functions read, so they have to be asked before another call
 * overwrites it. No state is kept here between calls.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "server/SocketControl.h"
#include "server/SocketSystem.h"

namespace socket_control {

namespace native {

std::error_code LastError() {
  return std::error_code(errno, std::system_category());
}

bool LastErrorIsTimeout() {
  // A send that outlives SO_SNDTIMEO fails with EAGAIN, not ETIMEDOUT. POSIX allows the two names
  // different values, so both are tested.
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

bool LastErrorIsInterrupt() {
  return errno == EINTR;
}

bool SetSendTimeout(TNativeSocket socket, long long milliseconds) {
  timeval value{};
  // Split because timeval wants microseconds below one second: 2500 ms becomes 2 s and 500000 us.
  value.tv_sec = static_cast<decltype(value.tv_sec)>(milliseconds / 1000);
  value.tv_usec = static_cast<decltype(value.tv_usec)>((milliseconds % 1000) * 1000);
  return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

int WaitReadable(TNativeSocket socket, long long milliseconds) {
  pollfd entry{socket, POLLIN, 0};
  // The cap keeps the cast from turning negative, which poll would take as a wait without end.
  const int result =
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(milliseconds, INT_MAX)));
  if (result < 0)
    return LastErrorIsInterrupt() ? 0 : -1;
  return result > 0 ? 1 : 0;
}

long long Send(TNativeSocket socket, const char* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);  // an EPIPE error instead of SIGPIPE
}

long long Receive(TNativeSocket socket, char* data, std::size_t size) {
  return ::recv(socket, data, size, MSG_DONTWAIT);
}

bool ShutdownSending(TNativeSocket socket) {
  return ::shutdown(socket, SHUT_WR) == 0;
}

}  // namespace native

bool PeerHasEnded(TNativeSocket socket) {
  // POLLRDHUP: the peer's end of stream, also while data is still queued.
  pollfd entry{socket, POLLIN | POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) <= 0)
    return false;
  // poll reports POLLERR, POLLHUP and POLLNVAL without being asked for them.
  if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) != 0)
    return true;
  int pending = 0;
  // Readable with zero bytes queued is the end of the stream; a failed ioctl counts as not ended.
  return (entry.revents & POLLIN) != 0 && ::ioctl(socket, FIONREAD, &pending) == 0 && pending == 0;
}

std::size_t PendingBytes(TNativeSocket socket) {
  int pending = 0;
  if (::ioctl(socket, FIONREAD, &pending) != 0 || pending < 0)
    return 0;
  return static_cast<std::size_t>(pending);
}

void WakeBlockedRead(TNativeSocket) {
  // The shutdown has woken it already.
}

bool ListenerReusesAddress() {
  return true;
}

bool KeepAlive(TNativeSocket socket, std::chrono::seconds idle, std::chrono::seconds interval) {
  const int on = 1;
  const int idleSeconds = static_cast<int>(idle.count());
  const int intervalSeconds = static_cast<int>(interval.count());
  const int probes = 3;
  // Stops at the first refusal, leaving the earlier options set. With idle 60 s and interval 10 s,
  // a silent peer is given up after about 60 + 3 * 10 = 90 s.
  return setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
         setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) ==
             0 &&
         setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

std::optional<std::size_t> OpenDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace socket_control
