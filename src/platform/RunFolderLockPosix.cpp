#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/RunFolderLock.h"
#include "platform/SharedLibrary.h"

namespace {

std::string Quoted(const std::filesystem::path& path) {
  return "\"" + PathText(path) + "\"";
}

}  // namespace

TRunFolderLock::TRunFolderLock(const std::filesystem::path& folder) {
  // The lock is held on the folder itself: a folder that holds files cannot be removed
  // while it is locked, unlike a lock file, and it needs no write access, so a file
  // left by another user (or by root) cannot keep the program out of its folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw std::runtime_error("Cannot open the run folder " + Quoted(folder) +
                             " to lock it: " + std::strerror(error));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      throw TRunFolderInUse("The run folder " + Quoted(folder) +
                            " is in use by another instance of the program (it is locked)");
    throw std::runtime_error("Cannot lock the run folder " + Quoted(folder) + ": " +
                             std::strerror(error));
  }
  handle_ = fd;
}

TRunFolderLock::~TRunFolderLock() {
  ::close(static_cast<int>(handle_));  // lets the lock go
}
