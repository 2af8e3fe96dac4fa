#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>

// Another program holds the run folder's lock: it is in use.
class TRunFolderInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One program per run folder: an exclusive lock on the file "doorlock.lock" in the
// folder, held while the object lives and let go by the system when the process ends,
// however it ends (flock on Linux, LockFileEx on Windows). A program takes it before
// it touches anything else in the folder, so that a second start on the same folder
// neither removes the first one's temporary files nor opens its encoder.
//
// The lock file is created when missing (mode 0660 before the umask, so that the
// members of the folder's group can take it too) and is never removed: removing it
// would let a new start lock a new file while the old one is still held.
class TRunFolderLock {
 public:
  static constexpr const char* FileName = "doorlock.lock";

  // Takes the lock without waiting. Throws TRunFolderInUse when another holder has
  // it, and std::runtime_error naming the lock file and the reason when the file
  // cannot be opened or locked.
  explicit TRunFolderLock(const std::filesystem::path& folder);
  ~TRunFolderLock();
  TRunFolderLock(const TRunFolderLock&) = delete;
  TRunFolderLock& operator=(const TRunFolderLock&) = delete;

 private:
  // The open lock file: a descriptor on Linux, a HANDLE on Windows.
  std::intptr_t handle_;
};
