#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include <algorithm>

#include "server/SocketControl.h"
#include "server/SocketSystem.h"

namespace socket_control {

namespace native {

std::error_code LastError() {
  return std::error_code(WSAGetLastError(), std::system_category());
}

bool LastErrorIsTimeout() {
  const int error = WSAGetLastError();
  return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
}

bool LastErrorIsInterrupt() {
  return WSAGetLastError() == WSAEINTR;
}

bool SetSendTimeout(TNativeSocket socket, long long milliseconds) {
  const DWORD value = static_cast<DWORD>(std::min<long long>(milliseconds, MAXDWORD - 1));
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDTIMEO,
                    reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

int WaitReadable(TNativeSocket socket, long long milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  timeval wait{};
  wait.tv_sec = static_cast<long>(milliseconds / 1000);
  wait.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
  const int result = select(0, &readable, nullptr, nullptr, &wait);
  return result == SOCKET_ERROR ? -1 : (result > 0 ? 1 : 0);
}

long long Send(TNativeSocket socket, const char* data, std::size_t size) {
  // Winsock raises no signal for a broken connection.
  const int sent = send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

long long Receive(TNativeSocket socket, char* data, std::size_t size) {
  // Called only once the socket is readable, so it does not wait.
  const int received = recv(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
  return received == SOCKET_ERROR ? -1 : received;
}

bool ShutdownSending(TNativeSocket socket) {
  return shutdown(static_cast<SOCKET>(socket), SD_SEND) == 0;
}

}  // namespace native

bool PeerHasEnded(TNativeSocket socket) {
  // Readable with nothing to read means the end of the stream or an error.
  if (native::WaitReadable(socket, 0) != 1)
    return false;
  u_long pending = 0;
  return ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &pending) != 0 || pending == 0;
}

std::size_t PendingBytes(TNativeSocket socket) {
  u_long pending = 0;
  if (ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &pending) != 0)
    return 0;
  return static_cast<std::size_t>(pending);
}

void WakeBlockedRead(TNativeSocket socket) {
  CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), nullptr);
}

bool ListenerReusesAddress() {
  return false;
}

bool KeepAlive(TNativeSocket socket, std::chrono::seconds idle, std::chrono::seconds interval) {
  // Windows sends 10 probes (since Vista) before it gives up, where POSIX is told 3:
  // they go out at three tenths of the interval, so that both give up at about the
  // same time.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(idle.count() * 1000);
  values.keepaliveinterval = static_cast<ULONG>(interval.count() * 300);
  DWORD returned = 0;
  return WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr,
                  0, &returned, nullptr, nullptr) == 0;
}

// Windows limits the handles of a process only by its memory.
std::optional<std::size_t> OpenDescriptorLimit() {
  return std::nullopt;
}

}  // namespace socket_control
