#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/RunFolderLock.h"
#include "platform/SharedLibrary.h"

namespace {

std::string Quoted(const std::filesystem::path& path) {
  return "\"" + PathText(path) + "\"";
}

// The process that holds the flock on the open folder `fd`, as /proc/locks names it
// (Linux): the line of an FLOCK whose device and inode are the folder's. Its fields:
//   1: FLOCK  ADVISORY  WRITE 4516 fe:00:11100168 0 EOF
// the device's major and minor numbers in hexadecimal, the inode in decimal; a line
// starting "1: ->" is a process waiting for the lock, not holding it. Nothing where
// the system does not tell (no /proc, a process of another pid namespace: pid 0 or -1).
std::optional<long> LockHolder(int fd) {
  struct stat folder {};
  if (::fstat(fd, &folder) != 0)
    return std::nullopt;
  std::ostringstream id;
  id << std::hex << major(folder.st_dev) << ':' << minor(folder.st_dev) << ':' << std::dec
     << folder.st_ino;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string ordinal, kind, mode, access, device;
    long pid = 0;
    if (!(fields >> ordinal >> kind) || kind != "FLOCK")
      continue;  // "->" in place of the kind: a waiter
    if (!(fields >> mode >> access >> pid >> device) || pid <= 0)
      continue;
    unsigned int deviceMajor = 0, deviceMinor = 0;
    unsigned long long inode = 0;
    char colon1 = 0, colon2 = 0;
    std::istringstream parts(device);
    if (parts >> std::hex >> deviceMajor >> colon1 >> deviceMinor >> colon2 >> std::dec >> inode &&
        colon1 == ':' && colon2 == ':' && deviceMajor == major(folder.st_dev) &&
        deviceMinor == minor(folder.st_dev) && inode == folder.st_ino)
      return pid;
  }
  return std::nullopt;
}

// "process 4516 (doorlock-service)", or without the name when it cannot be read. The
// name is the file name of the program the command line started (its first argument);
// the process name the system keeps (comm) is cut to 15 characters
// ("doorlock-servic"), and is the fallback.
std::string ProcessText(long pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::string name;
  std::getline(std::ifstream(folder + "/cmdline", std::ios::binary), name, '\0');
  name = name.substr(name.find_last_of('/') + 1);
  if (name.empty())
    std::getline(std::ifstream(folder + "/comm"), name);
  return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

TRunFolderLock::TRunFolderLock(const std::filesystem::path& folder) {
  // The lock is held on the folder itself: a folder that holds files cannot be removed
  // while it is locked, unlike a lock file, and it needs no write access, so a file
  // left by another user (or by root) cannot keep the program out of its folder. So
  // anyone who may read the folder may also take its lock: the folder must not be
  // readable by other users, and a refusal names the holder where the system tells.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw std::runtime_error("Cannot open the run folder " + Quoted(folder) +
                             " to lock it: " + std::strerror(error));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const std::optional<long> holder = error == EWOULDBLOCK ? LockHolder(fd) : std::nullopt;
    ::close(fd);
    if (error == EWOULDBLOCK)
      throw TRunFolderInUse("The run folder " + Quoted(folder) +
                            " is in use by another instance of the program (it is locked" +
                            (holder ? " by " + ProcessText(*holder) : std::string()) + ")");
    throw std::runtime_error("Cannot lock the run folder " + Quoted(folder) + ": " +
                             std::strerror(error));
  }
  handle_ = fd;
}

TRunFolderLock::~TRunFolderLock() {
  ::close(static_cast<int>(handle_));  // lets the lock go
}
