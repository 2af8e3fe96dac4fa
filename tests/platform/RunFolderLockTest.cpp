#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef __linux__
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#endif

#include "platform/RunFolderLock.h"
#include "support/TempDir.h"

namespace {

TEST(RunFolderLock, ASecondLockIsRefusedWhileTheFirstIsHeldWhateverIsRemoved) {
  TempDir dir;
  auto first = std::make_unique<TRunFolderLock>(dir.Path());
  EXPECT_THROW(TRunFolderLock{dir.Path()}, TRunFolderInUse);

  // Whatever lock file the folder holds cannot be removed, or taking it away changes
  // nothing: a second lock is still refused.
  std::error_code ignored;
  std::filesystem::remove(dir / TRunFolderLock::FileName, ignored);
  EXPECT_THROW(TRunFolderLock{dir.Path()}, TRunFolderInUse);

  first.reset();
  EXPECT_NO_THROW(TRunFolderLock{dir.Path()});
}

TEST(RunFolderLock, AMissingFolderIsAnErrorOfItsOwn) {
  TempDir dir;
  try {
    TRunFolderLock lock(dir / "missing");
    FAIL() << "a missing folder was locked";
  } catch (const TRunFolderInUse&) {
    FAIL() << "a missing folder was reported in use";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }
}

#ifdef __linux__
// Another process holding the lock, as a first instance does: the refusal names it.
TEST(RunFolderLock, ARefusalNamesTheProcessThatHoldsTheLock) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only async-signal-safe calls between fork and _exit.
    const int fd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &locked, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char locked = 0;
  EXPECT_EQ(::read(ready[0], &locked, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(locked, 'y');
  // The forked holder's program, this one, whose name is longer than the 15 characters
  // of the system's process name.
  const std::string name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  ASSERT_GT(name.size(), 15u);
  try {
    TRunFolderLock second(dir.Path());
    ADD_FAILURE() << "the folder was locked twice";
  } catch (const TRunFolderInUse& error) {
    EXPECT_THAT(error.what(),
                ::testing::EndsWith("is in use by another instance of the program (it is "
                                    "locked by process " +
                                    std::to_string(holder) + " (" + name + "))"));
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_NO_THROW(TRunFolderLock{dir.Path()});
}
#endif

}  // namespace
