/*
 * Takes TOption through an Option.ini in a temporary folder and checks its defaults, the port
 * index, the width of the card counter and what a save leaves alone. Loaded reads the file into a
 * new object, as a restarted program would, so a value seen there has really been stored.
 * CallTimeoutSeconds differs from the other settings: it goes to the file at each call and needs
 * no Load.
 */
#include <gtest/gtest.h>

#include "config/OptionUnit.h"
#include "support/TempDir.h"

namespace {

class OptionTest : public ::testing::Test {
 protected:
  TOption Loaded() {
    TOption option(path_);
    option.Load();
    return option;
  }

  TempDir dir_;
  // Must stay below dir_: members are initialised in the order of declaration, and this one uses
  // dir_.
  std::filesystem::path path_ = dir_ / "Option.ini";
};

TEST_F(OptionTest, WithoutAFileEverySettingTakesItsDefault) {
  const TOption option = Loaded();
  EXPECT_EQ(option.PortName, "COM1");
  EXPECT_EQ(option.PortIndex(), 0);
  EXPECT_EQ(option.HotelID, "");
  EXPECT_FALSE(option.LLock);
  EXPECT_EQ(option.CurrentCardNo, 1);
}

TEST_F(OptionTest, PortIndexKnowsExactlyCom1ToCom8) {
  const struct {
    const char* name;
    int index;
  } cases[] = {{"COM1", 0},  {"COM2", 1}, {"COM5", 4},  {"COM8", 7},  {"com3", -1},
               {"COM9", -1}, {"", -1},    {"COM0", -1}, {" COM1", -1}};
  TOption option(path_);
  // The name must match exactly, letter case and blanks included; anything else gives -1.
  for (const auto& c : cases) {
    option.PortName = c.name;
    EXPECT_EQ(option.PortIndex(), c.index) << c.name;
  }
}

TEST_F(OptionTest, CardCounterIsStoredAs32BitSigned) {
  const struct {
    const char* stored;
    std::int64_t loaded;
  } reads[] = {{"1048573", 1048573}, {"-1", -1}, {"0x10", 16}, {"4294967295", 1}, {"x", 1}};
  // 4294967295 does not fit a signed 32-bit number and is treated like "x": the default 1 applies.
  for (const auto& c : reads) {
    WriteBytes(path_, std::string("[DoorLockOption]\r\nCurrentCardNo=") + c.stored + "\r\n");
    EXPECT_EQ(Loaded().CurrentCardNo, c.loaded) << c.stored;
  }

  TOption option(path_);
  // 0x100000005 is 2^32 + 5, so 5 remains.
  option.CurrentCardNo = 0x100000005LL;  // only the low 32 bits are kept
  option.Save();
  EXPECT_EQ(Loaded().CurrentCardNo, 5);
  // All 32 low bits are set, which reads back as -1.
  option.CurrentCardNo = 0xFFFFFFFFLL;
  option.Save();
  EXPECT_EQ(Loaded().CurrentCardNo, -1);
}

TEST_F(OptionTest, SaveWritesTheFourKeysIntoTheExistingSection) {
  WriteBytes(
      path_,
      "[SysOption]\r\nWriteLog=1\r\n[DoorLockOption]\r\nportname=com3\r\nDelayMinutes=5\r\n");
  TOption option = Loaded();
  EXPECT_EQ(option.PortName, "com3");
  option.HotelID = "H1";
  option.LLock = true;
  option.CurrentCardNo = 2;
  option.Save();
  // A key already there is rewritten in its place with the spelling of the program, its value com3
  // untouched. Missing keys go to the end of the section, and DelayMinutes, which TOption does not
  // write, stays.
  EXPECT_EQ(ReadBytes(path_),
            "[SysOption]\r\nWriteLog=1\r\n[DoorLockOption]\r\nPortName=com3\r\nDelayMinutes=5\r\n"
            "HotelID=H1\r\nLLock=1\r\nCurrentCardNo=2\r\n");
  const TOption reloaded = Loaded();
  EXPECT_EQ(reloaded.HotelID, "H1");
  EXPECT_TRUE(reloaded.LLock);
  EXPECT_EQ(reloaded.CurrentCardNo, 2);
}

TEST_F(OptionTest, CallTimeoutIsReadAtEachCallAndSurvivesASave) {
  const TOption option = Loaded();
  const struct {
    const char* file;
    std::int32_t seconds;
  } cases[] = {{"", 60},
               {"[Encoder]\r\nCallTimeoutSeconds=5\r\n", 5},
               {"[encoder]\r\ncalltimeoutseconds=0\r\n", 0},
               {"[Encoder]\r\nCallTimeoutSeconds=-1\r\n", 60},
               {"[Encoder]\r\nCallTimeoutSeconds=soon\r\n", 60}};
  // Zero is a valid timeout and is kept; a negative value or a word falls back to 60.
  for (const auto& c : cases) {
    WriteBytes(path_, c.file);
    EXPECT_EQ(option.CallTimeoutSeconds(), c.seconds) << c.file;  // no Load in between
  }

  // The options dialog saves through Save, which keeps the key as it stands.
  WriteBytes(path_, "[DoorlockOption]\r\nPortName=COM2\r\n[Encoder]\r\nCallTimeoutSeconds=7\r\n");
  TOption saved = Loaded();
  saved.HotelID = "H1";
  saved.Save();
  // The header keeps its own spelling, and the new keys go in before [Encoder], not at the end of
  // the file.
  EXPECT_EQ(ReadBytes(path_),
            "[DoorlockOption]\r\nPortName=COM2\r\nHotelID=H1\r\nLLock=0\r\nCurrentCardNo=1\r\n"
            "[Encoder]\r\nCallTimeoutSeconds=7\r\n");
  EXPECT_EQ(saved.CallTimeoutSeconds(), 7);
}

}  // namespace
