#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>

// Another program holds the run folder's lock: it is in use.
class TRunFolderInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One program per run folder: an exclusive lock, held while the object lives and let
// go by the system when the process ends, however it ends. A program takes it before
// it touches anything else in the folder, so that a second start on the same folder
// neither removes the first one's temporary files nor opens its encoder.
//
// What is locked cannot be removed while the lock is held, so a second start can never
// lock something else: on Linux the folder itself (flock on a descriptor opened on
// it; no write access needed), on Windows the file "doorlock.lock" in the folder,
// created when missing and opened without delete sharing (LockFileEx).
class TRunFolderLock {
 public:
  // The lock file on Windows.
  static constexpr const char* FileName = "doorlock.lock";

  // Takes the lock without waiting. Throws TRunFolderInUse when another holder has
  // it, and std::runtime_error naming the folder (or lock file) and the reason when it
  // cannot be opened or locked.
  explicit TRunFolderLock(const std::filesystem::path& folder);
  ~TRunFolderLock();
  TRunFolderLock(const TRunFolderLock&) = delete;
  TRunFolderLock& operator=(const TRunFolderLock&) = delete;

 private:
  // The open folder's descriptor on Linux, the lock file's HANDLE on Windows.
  std::intptr_t handle_;
};
