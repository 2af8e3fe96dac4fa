#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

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

}  // namespace
