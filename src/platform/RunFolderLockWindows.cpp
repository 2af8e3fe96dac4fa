#include <windows.h>

#include <string>

#include "platform/RunFolderLock.h"
#include "platform/SharedLibrary.h"
#include "platform/WindowsText.h"

namespace {

std::string Quoted(const std::filesystem::path& path) {
  return "\"" + PathText(path) + "\"";
}

}  // namespace

TRunFolderLock::TRunFolderLock(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / FileName;
  // Shared for reading and writing: the lock, not the sharing mode, keeps a second
  // instance out, so that its message can say so. Not shared for deleting: the file
  // cannot be removed (or renamed) while it is open, so no second instance can lock a
  // new one beside it.
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw std::runtime_error("Cannot open the lock file " + Quoted(file) + ": " +
                             WindowsErrorText(GetLastError()));
  OVERLAPPED whole{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      throw TRunFolderInUse("The run folder " + Quoted(folder) +
                            " is in use by another instance of the program (its lock file " +
                            Quoted(file) + " is locked)");
    throw std::runtime_error("Cannot lock the lock file " + Quoted(file) + ": " +
                             WindowsErrorText(error));
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

TRunFolderLock::~TRunFolderLock() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));  // lets the lock go
}
