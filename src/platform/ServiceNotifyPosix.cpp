#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/ServiceNotify.h"

namespace {

// Sends `state` as one datagram to the socket that NOTIFY_SOCKET names: a path, or
// with a leading "@" a name in the abstract namespace, as systemd sets it. The
// variable stays set, for the later messages. The socket is non-blocking: the send
// never waits for the manager to read.
void Notify(std::string_view state) {
  const char* const name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || (name[0] != '/' && name[0] != '@'))
    return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  const bool abstract = name[0] == '@';
  // A path needs room for its terminating NUL; an abstract name has none.
  if (length < 2 || length + (abstract ? 0 : 1) > sizeof(address.sun_path))
    return;
  std::memcpy(address.sun_path, name, length);
  if (abstract)
    address.sun_path[0] = '\0';
  const auto size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return;
  (void)sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&address), size);
  close(fd);
}

}  // namespace

void NotifyServiceReady() {
  Notify("READY=1");
}

void NotifyServiceStopping() {
  Notify("STOPPING=1");
}

void NotifyServiceStopStep(std::chrono::milliseconds) {}
