// notify-listener SOCKET SECONDS [--full]
//
// Stands in for systemd's notification socket in the service tests: binds a datagram
// socket at the path SOCKET (the value of NOTIFY_SOCKET for the service), prints every
// message it receives on a line of its own on standard output, flushed at once, and
// ends after a message holding "STOPPING=1" or after SECONDS seconds, whichever comes
// first. Exit status 0 after STOPPING=1, 1 when the time ran out, 2 for a bad command
// line or a socket that cannot be made.
//
// With --full it stands in for a manager that does not keep up: it fills its socket's
// queue with messages of its own until the next one would have to wait, prints "full
// after N messages", reads nothing and ends after SECONDS seconds with status 0.

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Sends to the socket at `address` until its queue is full; returns how many went.
int FillQueue(const sockaddr_un& address) {
  const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sender < 0)
    return -1;
  int sent = 0;
  const char message[] = "FILLER=1";
  while (sendto(sender, message, sizeof(message) - 1, MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&address), sizeof(address)) >= 0)
    ++sent;
  close(sender);
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc == 4 && std::string(argv[3]) == "--full";
  if (argc != 3 && !full) {
    std::fprintf(stderr, "usage: notify-listener SOCKET SECONDS [--full]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int seconds = std::atoi(argv[2]);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path) || seconds < 1) {
    std::fprintf(stderr, "notify-listener: socket path too long or no time given\n");
    return 2;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    std::perror("notify-listener: socket");
    return 2;
  }

  if (full) {
    std::printf("full after %d messages\n", FillQueue(address));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    close(fd);
    unlink(path.c_str());
    return 0;
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 1;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      break;
    pollfd incoming{fd, POLLIN, 0};
    if (poll(&incoming, 1, static_cast<int>(left)) <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0)
      continue;
    const std::string message(buffer, static_cast<std::size_t>(n));
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    if (message.find("STOPPING=1") != std::string::npos) {
      status = 0;
      break;
    }
  }
  close(fd);
  unlink(path.c_str());
  return status;
}
