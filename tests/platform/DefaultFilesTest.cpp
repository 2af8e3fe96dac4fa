// The data files a folder lacks, made from the program's defaults, in real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/DefaultFiles.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class DefaultFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(defaults_);
    fs::create_directory(data_);
    WriteBytes(defaults_ / "Client.db", "empty database");
    WriteBytes(defaults_ / "Option.ini", "");
  }

  TempDir dir_;
  const fs::path defaults_ = dir_ / "defaults";
  const fs::path data_ = dir_ / "数据";
};

TEST_F(DefaultFilesTest, MakesOnlyTheMissingFilesAndNeverTouchesThoseThere) {
  struct Case {
    const char* name;
    std::vector<std::string> there;  // files in the data folder before, with "hotel's" in them
    std::vector<std::string> created;
  };
  const Case cases[] = {
      {"empty folder", {}, {"Client.db", "Option.ini"}},
      {"settings there", {"Option.ini"}, {"Client.db"}},
      {"database there", {"Client.db"}, {"Option.ini"}},
      {"both there", {"Client.db", "Option.ini"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directory(data_);
    for (const std::string& name : c.there)
      WriteBytes(data_ / name, "hotel's " + name);

    EXPECT_EQ(CreateMissingFiles(data_, defaults_), c.created);
    for (const std::string& name : c.there)
      EXPECT_EQ(ReadBytes(data_ / name), "hotel's " + name);
    for (const std::string& name : c.created)
      EXPECT_EQ(ReadBytes(data_ / name), ReadBytes(defaults_ / name)) << name;
    EXPECT_TRUE(fs::exists(data_ / "Option.ini"));
    EXPECT_TRUE(fs::exists(data_ / "Client.db"));
    // Nothing else: no temporary copy left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_), fs::directory_iterator()), 2);
    // A second start makes nothing.
    EXPECT_TRUE(CreateMissingFiles(data_, defaults_).empty());
  }
}

TEST_F(DefaultFilesTest, NoDefaultsFolderMakesNothing) {
  EXPECT_TRUE(CreateMissingFiles(data_, dir_ / "missing").empty());
  EXPECT_TRUE(fs::is_empty(data_));
}

TEST_F(DefaultFilesTest, AFolderInTheWayIsReportedByName) {
  // A folder of the file's name counts as there and is left alone; a data folder that
  // is not there fails with the file's name.
  fs::create_directory(data_ / "Client.db");
  EXPECT_EQ(CreateMissingFiles(data_, defaults_), std::vector<std::string>{"Option.ini"});
  EXPECT_TRUE(fs::is_directory(data_ / "Client.db"));
  try {
    CreateMissingFiles(dir_ / "missing", defaults_);
    FAIL() << "no error for a missing data folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Client.db"), std::string::npos) << e.what();
  }
}

}  // namespace
