/*
 * Takes TSysOption through an Option.ini in a temporary folder and checks defaults, parsing,
 * passwords and which keys a save touches. Load copies the settings into memory, and Save writes
 * fourteen of them back from there, whatever the file holds by then. KeepDays and the [Server]
 * section are only read, so edits made by hand survive a save. SetPassword stores its result at
 * once, without a call to Save.
 */
#include <gtest/gtest.h>

#include <vector>

#include "config/SysOptionUnit.h"
#include "platform/IniFile.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"

namespace {

class SysOptionTest : public ::testing::Test {
 protected:
  TSysOption Loaded() {
    TSysOption option(path_);
    option.Load();
    return option;
  }

  TempDir dir_;
  // Must stay below dir_, which has to be constructed first.
  std::filesystem::path path_ = dir_ / "Option.ini";
};

TEST_F(SysOptionTest, WithoutAFileEverySettingTakesItsDefault) {
  const TSysOption option = Loaded();
  EXPECT_EQ(option.DoorlockPortNo, 8886);
  EXPECT_EQ(option.HandPortNo, 8886);
  EXPECT_EQ(option.PolicePortNo, 8885);
  EXPECT_EQ(option.MemberPortNo, 8883);
  EXPECT_EQ(option.ScanPortNo, 8881);
  EXPECT_TRUE(option.WriteLog);
  EXPECT_EQ(option.DelayMinutes, 0);
  EXPECT_EQ(option.DelayMinutes2, 0);
  EXPECT_FALSE(option.UseNativeDoorlockDb);
  EXPECT_FALSE(option.SaveDoorlockRecord);
  EXPECT_FALSE(option.AutoReadDoorCard);
  EXPECT_EQ(option.PmsServer, "127.0.0.1");
  EXPECT_EQ(option.PmsServerPort, 9873);
  // With no password stored, a built-in one applies, and its letter case counts.
  EXPECT_TRUE(option.IsPassword("mekvir"));
  EXPECT_FALSE(option.IsPassword("MEKVIR"));
  // Loading alone does not create the file.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SysOptionTest, ReadsKeysInAnyLetterCaseAndHexadecimal) {
  // 0x22B6 is 8192 + 512 + 176 + 6 = 8886. Section names are matched in any letter case, like the
  // keys.
  WriteBytes(
      path_,
      "[sysoption]\r\ndoorlockportno=0x22B6\r\nPOLICEPORTNO=9000\r\n"
      "[DOORLOCKOPTION]\r\ndelayminutes=30\r\nDelayMinutes2=-15\r\nUseNativeDoorlockDb=1\r\n");
  const TSysOption option = Loaded();
  EXPECT_EQ(option.DoorlockPortNo, 8886);
  EXPECT_EQ(option.PolicePortNo, 9000);
  EXPECT_EQ(option.DelayMinutes, 30);
  EXPECT_EQ(option.DelayMinutes2, -15);
  EXPECT_TRUE(option.UseNativeDoorlockDb);
}

TEST_F(SysOptionTest, WriteLogIsAnInteger) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"0", false}, {"2", true}, {"no", true}, {"1", true}};
  // Any number but 0 switches logging on. "no" is not a number, so the default, on, applies.
  for (const auto& c : cases) {
    WriteBytes(path_, std::string("[SysOption]\r\nWriteLog=") + c.value + "\r\n");
    EXPECT_EQ(Loaded().WriteLog, c.expected) << c.value;
  }
}

TEST_F(SysOptionTest, SaveWritesAllFourteenKeysFromMemory) {
  WriteBytes(path_, "[SysOption]\r\nDoorlockPortNo=9999\r\n");
  TSysOption option = Loaded();
  // Edited by hand after start-up: the save writes back the start-up values.
  WriteBytes(path_, "[SysOption]\r\nDoorlockPortNo=1234\r\nWriteLog=0\r\n");
  option.Save();

  // Both hand edits are lost: 1234 goes back to 9999 and WriteLog=0 to 1. The password is taken
  // from the object, as Save writes the text held there.
  const std::string expected =
      "[SysOption]\r\nDoorlockPortNo=9999\r\nWriteLog=1\r\nPassword=" + option.Password +
      "\r\nHandPortNo=8886\r\nPolicePortNo=8885\r\nMemberPortNo=8883\r\nScanPortNo=8881\r\n"
      "[DoorlockOption]\r\nDelayMinutes=0\r\nDelayMinutes2=0\r\nUseNativeDoorlockDb=0\r\n"
      "SaveDoorlockRecord=0\r\nAutoReadDoorCard=0\r\nPmsServer=127.0.0.1\r\nPmsServerPort=9873\r\n";
  EXPECT_EQ(ReadBytes(path_), expected);
}

TEST_F(SysOptionTest, PasswordIsStoredAsASaltedHash) {
  TSysOption option = Loaded();
  option.SetPassword("s3cret 密码");
  // Read straight from the file, so this also shows that SetPassword has written it.
  const std::string stored = IniFile(path_).ReadString("SysOption", "Password", "");
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  // The prefix of the encoded Argon2 form, which carries its parameters and salt, so the stored
  // text alone is enough to check a password later.
  EXPECT_TRUE(stored.starts_with("$argon2"));
  EXPECT_FALSE(option.IsPassword("mekvir"));
  EXPECT_TRUE(option.IsPassword("s3cret 密码"));

  const TSysOption restarted = Loaded();
  EXPECT_TRUE(restarted.IsPassword("s3cret 密码"));
  EXPECT_FALSE(restarted.IsPassword("s3cret"));
  EXPECT_FALSE(restarted.IsPassword(""));

  // The same password saved again gets another salt.
  TSysOption again = Loaded();
  again.SetPassword("s3cret 密码");
  // Equal passwords give different texts, so stored values cannot be compared with each other;
  // IsPassword has to do the check.
  EXPECT_NE(IniFile(path_).ReadString("SysOption", "Password", ""), stored);
}

TEST_F(SysOptionTest, PlainStoredPasswordIsComparedExactlyAndNeverWrittenBack) {
  WriteBytes(path_, Utf8ToGbk("[SysOption]\r\nPassword=老密码\r\n"));
  TSysOption option = Loaded();
  // A stored value that is not a hash is taken as the password itself. It replaces the built-in
  // one, and a trailing blank makes a difference.
  EXPECT_TRUE(option.IsPassword("老密码"));
  EXPECT_FALSE(option.IsPassword("老密码 "));
  EXPECT_FALSE(option.IsPassword("mekvir"));

  option.Save();
  // The bytes are decoded from GBK first, since the UTF-8 search text would not match them as they
  // stand. The save has put another form of the password in the file, and the next line shows that
  // the same password still opens it.
  EXPECT_EQ(GbkToUtf8(ReadBytes(path_)).find("老密码"), std::string::npos);
  EXPECT_TRUE(Loaded().IsPassword("老密码"));
}

TEST_F(SysOptionTest, EmptyPasswordCanBeSet) {
  TSysOption option = Loaded();
  option.SetPassword("");
  // An empty password counts as set: after a reload it is accepted and the built-in one is not,
  // unlike when the key is missing.
  EXPECT_TRUE(Loaded().IsPassword(""));
  EXPECT_FALSE(Loaded().IsPassword("mekvir"));
}

TEST_F(SysOptionTest, KeepDaysIsReadFromTheLogSection) {
  const struct {
    const char* ini;
    std::int32_t expected;
  } cases[] = {
      {"", 0},
      {"[Log]\r\nKeepDays=30\r\n", 30},
      {"[log]\r\nkeepdays=0x0E\r\n", 14},
      {"[Log]\r\nKeepDays=-3\r\n", -3},
      {"[Log]\r\nKeepDays=many\r\n", 0},
      {"[SysOption]\r\nKeepDays=30\r\n", 0},
  };
  // A negative number is passed on as it is, a word gives 0, and the key counts only in the [Log]
  // section.
  for (const auto& c : cases) {
    WriteBytes(path_, c.ini);
    EXPECT_EQ(Loaded().KeepDays, c.expected) << c.ini;
  }
}

TEST_F(SysOptionTest, SaveLeavesKeepDaysAsItStands) {
  WriteBytes(path_, "[Log]\r\nKeepDays=30\r\n");
  TSysOption option = Loaded();
  // The 5 stays in memory: KeepDays is not among the keys Save writes.
  option.KeepDays = 5;
  option.Save();
  EXPECT_EQ(IniFile(path_).ReadInteger("Log", "KeepDays", 0), 30);
}

TEST_F(SysOptionTest, ServerSettingsAreReadAndNeverWritten) {
  EXPECT_EQ(Loaded().ListenAddress, "");
  EXPECT_EQ(Loaded().AllowedClients, "");

  // Blanks around a value are dropped, and so are the quotes, while the comma and blank inside
  // them remain.
  const std::string file =
      "[server]\r\nlistenaddress = 192.168.1.5 \r\nAllowedClients=\"10.0.0.0/8, ::1\"\r\n";
  WriteBytes(path_, file);
  TSysOption option = Loaded();
  EXPECT_EQ(option.ListenAddress, "192.168.1.5");
  EXPECT_EQ(option.AllowedClients, "10.0.0.0/8, ::1");

  // Changed in memory, then saved: the section stays as it was written by hand.
  option.ListenAddress = "::";
  option.AllowedClients = "";
  option.Save();
  // Save adds its own sections after this one, so only the beginning of the file is compared.
  EXPECT_TRUE(ReadBytes(path_).starts_with(file));
  EXPECT_EQ(Loaded().ListenAddress, "192.168.1.5");
}

}  // namespace
