#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/RunFolderLock.h"
#include "platform/SharedLibrary.h"

namespace {

std::string Quoted(const std::filesystem::path& path) {
  return "\"" + PathText(path) + "\"";
}

}  // namespace

TRunFolderLock::TRunFolderLock(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / FileName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    const int error = errno;
    std::error_code ec;
    if ((error == EACCES || error == EROFS || error == EPERM) &&
        !std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
      throw std::runtime_error("The run folder " + Quoted(folder) + " is not writable: " +
                               "its lock file cannot be created: " + std::strerror(error));
    throw std::runtime_error("Cannot open the lock file " + Quoted(file) + ": " +
                             std::strerror(error));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      throw TRunFolderInUse("The run folder " + Quoted(folder) +
                            " is in use by another instance of the program (its lock file " +
                            Quoted(file) + " is locked)");
    throw std::runtime_error("Cannot lock the lock file " + Quoted(file) + ": " +
                             std::strerror(error));
  }
  handle_ = fd;
}

TRunFolderLock::~TRunFolderLock() {
  ::close(static_cast<int>(handle_));  // lets the lock go
}
