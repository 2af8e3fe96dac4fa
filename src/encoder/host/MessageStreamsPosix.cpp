/*
 * Carries the messages over plain file descriptors, kept as pointer values in the class's two
 * handle fields. Read and Write loop until the whole length is through, because one system call
 * may move only part of it or be interrupted by a signal.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "encoder/host/MessageStreams.h"

namespace {

int Descriptor(void* handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}
void* Handle(int fd) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

}  // namespace

MessageStreams::MessageStreams() {
  input_ = Handle(STDIN_FILENO);
  // The messages keep standard output under a descriptor of their own; descriptor 1
  // becomes standard error.
  int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  // Without a duplicate the messages stay on descriptor 1, which must then not be redirected.
  if (output < 0)
    output = STDOUT_FILENO;
  else
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  output_ = Handle(output);
}

MessageStreams::~MessageStreams() = default;

std::size_t MessageStreams::Read(char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(Descriptor(input_), data + got, size - got);
    if (n < 0 && errno == EINTR)
      continue;
    // End of input and a read error end the loop alike; the caller sees a count below `size`.
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool MessageStreams::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(Descriptor(output_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
