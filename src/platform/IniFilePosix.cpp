#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/IniFileSystem.h"

namespace fs = std::filesystem;

namespace ini_file_detail {

// Replaces `path` by a file holding `content`: written to a new temporary file beside
// the file it names, with that file's mode and owner, flushed to the disk, then
// renamed over it; the rename is flushed too.
void ReplaceSettingsFile(const fs::path& path, const std::string& content) {
  const fs::path target = WriteTarget(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT)
    throw WriteError(path, std::strerror(errno));
  if (exists) {
    if (!S_ISREG(existing.st_mode))
      throw WriteError(path, "not a regular file");
    // A file without write permission stays as it is, also for root, whom access()
    // would let write it.
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      throw WriteError(path, "the file is read-only");
    if (::access(target.c_str(), W_OK) != 0)
      throw WriteError(path, std::strerror(errno));
  }

  const auto [temp, fd] = CreateTemporary(path, target);

  int error = 0;
  for (std::size_t done = 0; done < content.size() && error == 0;) {
    const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      error = written < 0 ? errno : EIO;
    else
      done += std::size_t(written);
  }
  if (error == 0 && exists) {
    // The owner first: a change of owner may clear the set-id bits that the mode
    // carries. Only a privileged process may give the file away; otherwise it stays
    // ours.
    if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
      (void)!::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  }
  const mode_t mode = exists ? (existing.st_mode & 07777) : (S_IRUSR | S_IWUSR);
  if (error == 0 && ::fchmod(fd, mode) != 0)
    error = errno;
  if (error == 0 && ::fsync(fd) != 0)
    error = errno;
  if (::close(fd) != 0 && error == 0)
    error = errno;
  std::error_code ec;
  if (error != 0) {
    fs::remove(temp, ec);
    throw WriteError(path, std::strerror(error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    fs::remove(temp, ec);
    throw WriteError(path, std::strerror(error));
  }
  // Make the rename itself durable.
  const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::FILE* OpenForReading(const fs::path& path) {
  return std::fopen(path.c_str(), "rb");
}

unsigned ProcessId() {
  return static_cast<unsigned>(::getpid());
}

int CreateExclusive(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

}  // namespace ini_file_detail
