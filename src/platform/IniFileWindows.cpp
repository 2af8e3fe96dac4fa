#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/IniFileSystem.h"
#include "platform/WindowsText.h"

namespace fs = std::filesystem;

namespace ini_file_detail {

namespace {

// How long a read or a replace waits, in all, for another program (a virus scanner, a
// backup) that holds the settings file open without sharing it, and how often it tries.
constexpr DWORD kSharingRetryMs = 50;
constexpr int kSharingRetries = 15;  // 750 ms

bool IsSharingError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Moves `temp` over `target`, trying again for a little while when another program
// holds `target` open; false (GetLastError() telling why) when it could not.
bool MoveOver(const fs::path& temp, const fs::path& target) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    if (!IsSharingError(GetLastError()) || attempt == kSharingRetries)
      return false;
    Sleep(kSharingRetryMs);
  }
}

}  // namespace

// Replaces `path` by a file holding `content`: written to a new temporary file beside
// the file it names, flushed to the disk, then moved over that file.
void ReplaceSettingsFile(const fs::path& path, const std::string& content) {
  const fs::path target = WriteTarget(path);
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status))
      throw WriteError(path, "not a regular file");
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
      throw WriteError(path, "the file is read-only");
  }

  const auto [temp, fd] = CreateTemporary(path, target);
  int error = 0;
  for (std::size_t done = 0; done < content.size() && error == 0;) {
    const unsigned chunk = unsigned(std::min<std::size_t>(content.size() - done, 1u << 30));
    const int written = _write(fd, content.data() + done, chunk);
    if (written <= 0)
      error = written < 0 ? errno : EIO;
    else
      done += std::size_t(written);
  }
  if (error == 0 && _commit(fd) != 0)
    error = errno;
  if (_close(fd) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    fs::remove(temp, ec);
    throw WriteError(path, std::strerror(error));
  }
  if (!MoveOver(temp, target)) {
    const DWORD moveError = GetLastError();
    fs::remove(temp, ec);
    throw WriteError(path, WindowsErrorText(moveError));
  }
}

// Tries again for a little while when another program holds the file open without
// sharing it (the C runtime keeps the system's error in _doserrno), as a replace does:
// a save reads the file before it replaces it.
std::FILE* OpenForReading(const fs::path& path) {
  for (int attempt = 0;; ++attempt) {
    _doserrno = 0;
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file != nullptr || !IsSharingError(static_cast<DWORD>(_doserrno)) ||
        attempt == kSharingRetries)
      return file;
    Sleep(kSharingRetryMs);
  }
}

unsigned ProcessId() {
  return static_cast<unsigned>(_getpid());
}

int CreateExclusive(const fs::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

}  // namespace ini_file_detail
