#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <csignal>
#include <string>
#include <thread>

#include "platform/IniFile.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetFile(const std::string& utf8) { WriteBytes(path_, Utf8ToGbk(utf8)); }
  std::string File() const { return GbkToUtf8(ReadBytes(path_)); }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "Option.ini";
  IniFile ini_{path_};
};

TEST_F(IniFileTest, ReadsValuesByTheProfileRules) {
  const std::string longValue(3000, 'x');
  const struct {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    std::string expected;
  } cases[] = {
      {"plain", "[S]\r\nK=v\r\n", "S", "K", "v"},
      {"names ignore case", "[DoorLockOption]\r\nportname=COM3\r\n", "DoorlockOption", "PortName",
       "COM3"},
      {"blanks dropped", "[S]\r\n  K  =   v w  \r\n", "S", "K", "v w"},
      {"double quotes", "[S]\r\nK= \" v \" \r\n", "S", "K", " v "},
      {"single quotes", "[S]\r\nK='v'\r\n", "S", "K", "v"},
      {"unmatched quotes kept", "[S]\r\nK=\"v'\r\n", "S", "K", "\"v'"},
      {"lone quote kept", "[S]\r\nK=\"\r\n", "S", "K", "\""},
      {"missing key", "[S]\r\nA=1\r\n", "S", "K", "default"},
      {"key of another section", "[T]\r\nK=1\r\n[S]\r\nA=1\r\n", "S", "K", "default"},
      {"first section of a name wins", "[S]\r\nA=1\r\n[s]\r\nK=2\r\n", "S", "K", "default"},
      {"first key of a name wins", "[S]\r\nK=1\r\nk=2\r\n", "S", "K", "1"},
      {"comment line is no key", "[S]\r\n;K=1\r\n", "S", "K", "default"},
      {"LF line ends", "[S]\nK=v\n", "S", "K", "v"},
      {"no final line end", "[S]\r\nK=v", "S", "K", "v"},
      {"empty value", "[S]\r\nK=\r\n", "S", "K", ""},
      {"value with equals", "[S]\r\nK=a=b\r\n", "S", "K", "a=b"},
      {"GBK value", "[S]\r\nK=\xE5\xBC\xA0\xE4\xB8\x89\r\n", "S", "K", "\xE5\xBC\xA0\xE4\xB8\x89"},
      {"at most 2047 characters", "[S]\r\nK=" + longValue + "\r\n", "S", "K",
       std::string(2047, 'x')},
  };
  for (const auto& c : cases) {
    SetFile(c.file);
    EXPECT_EQ(ini_.ReadString(c.section, c.key, "default"), c.expected) << c.name;
  }
}

TEST_F(IniFileTest, ReadsIntegersAndBooleans) {
  const struct {
    const char* text;
    std::int32_t expected;  // with default 77
  } cases[] = {
      {"8886", 8886},     {"0x22B6", 8886}, {"0X22b6", 8886},   {"-5", -5},
      {"+5", 5},          {"\"12\"", 12},   {"0xFFFFFFFF", -1}, {"2147483647", 2147483647},
      {"2147483648", 77}, {"no", 77},       {"", 77},           {"12a", 77},
      {"0x", 77},         {"0xG1", 77},     {"1 2", 77},        {"0x100000000", 77},
  };
  for (const auto& c : cases) {
    SetFile(std::string("[S]\r\nK=") + c.text + "\r\n");
    EXPECT_EQ(ini_.ReadInteger("S", "K", 77), c.expected) << c.text;
  }
  const struct {
    const char* text;
    bool defaultValue;
    bool expected;
  } bools[] = {{"0", true, false}, {"1", false, true},   {"2", false, true},
               {"no", true, true}, {"no", false, false}, {"0x0", true, false}};
  for (const auto& c : bools) {
    SetFile(std::string("[S]\r\nK=") + c.text + "\r\n");
    EXPECT_EQ(ini_.ReadBool("S", "K", c.defaultValue), c.expected) << c.text;
  }
}

TEST_F(IniFileTest, MissingOrUnreadableFileReadsDefaults) {
  EXPECT_EQ(ini_.ReadString("S", "K", "d"), "d");
  EXPECT_EQ(ini_.ReadInteger("S", "K", 3), 3);
  EXPECT_TRUE(ini_.ReadBool("S", "K", true));
  std::filesystem::create_directory(path_);  // cannot be read as a file
  EXPECT_EQ(ini_.ReadString("S", "K", "d"), "d");
  EXPECT_EQ(ini_.ReadInteger("S", "K", 3), 3);
  try {
    ini_.WriteString("S", "K", "v");
    ADD_FAILURE() << "the write did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path_.string()), std::string::npos) << error.what();
  }
}

TEST_F(IniFileTest, WritesInPlaceOrAppendsAndKeepsOtherLines) {
  const struct {
    const char* name;
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"new file", nullptr, "S", "K", "1", "[S]\r\nK=1\r\n"},
      {"replace where it stands", "; top\r\n[S]\r\nA=1\r\nk = old \r\nB=2\r\n[T]\r\nX=9\r\n", "s",
       "K", "new", "; top\r\n[S]\r\nA=1\r\nK=new\r\nB=2\r\n[T]\r\nX=9\r\n"},
      {"append to its section", "[S]\r\nA=1\r\n\r\n[T]\r\nX=9\r\n", "S", "K", "v",
       "[S]\r\nA=1\r\nK=v\r\n\r\n[T]\r\nX=9\r\n"},
      {"append to a last section without line end", "[S]\r\nA=1", "S", "K", "v",
       "[S]\r\nA=1\r\nK=v\r\n"},
      {"append the section", "[T]\r\nX=9\r\n", "S", "K", "v", "[T]\r\nX=9\r\n[S]\r\nK=v\r\n"},
      {"append the section after a missing line end", "[T]\r\nX=9", "S", "K", "v",
       "[T]\r\nX=9\r\n[S]\r\nK=v\r\n"},
      {"keeps LF files LF", "[S]\nA=1\n", "S", "K", "v", "[S]\nA=1\nK=v\n"},
      {"unknown keys and comments stay", "[S]\r\n;note\r\nUnknown=x\r\n", "S", "K", "v",
       "[S]\r\n;note\r\nUnknown=x\r\nK=v\r\n"},
      {"empty section", "[S]\r\n[T]\r\n", "S", "K", "v", "[S]\r\nK=v\r\n[T]\r\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path_);
    if (c.before != nullptr)
      SetFile(c.before);
    ini_.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(File(), c.after) << c.name;
  }
}

TEST_F(IniFileTest, WritesIntegersBooleansAndGbk) {
  ini_.WriteInteger("S", "I", -42);
  ini_.WriteBool("S", "T", true);
  ini_.WriteBool("S", "F", false);
  ini_.WriteString("S", "Name", "\xE5\xBC\xA0");  // 张
  EXPECT_EQ(ReadBytes(path_), "[S]\r\nI=-42\r\nT=1\r\nF=0\r\nName=\xD5\xC5\r\n");
  EXPECT_EQ(ini_.ReadString("S", "Name", ""), "\xE5\xBC\xA0");
}

#ifdef _WIN32
TEST_F(IniFileTest, FailedWriteRaisesNamingTheFileAndKeepsTheOldFile) {
  const std::string original = "[S]\r\nK=" + std::string(4096, 'a') + "\r\n";
  SetFile(original);
  // Another program holding the file open, sharing reading but not deletion, makes the
  // rename that replaces it fail.
  const HANDLE held = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    ini_.WriteString("S", "Other", "x");
    ADD_FAILURE() << "the write did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path_.string()), std::string::npos) << error.what();
  }
  CloseHandle(held);
  EXPECT_EQ(File(), original);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    EXPECT_EQ(entry.path().filename(), "Option.ini") << "temporary file left behind";
}
#else
TEST_F(IniFileTest, FailedWriteRaisesNamingTheFileAndKeepsTheOldFile) {
  const std::string original = "[S]\r\nK=" + std::string(4096, 'a') + "\r\n";
  SetFile(original);
  // A file-size limit below the file's size makes the write fail as a full disk would,
  // also for root.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  try {
    ini_.WriteString("S", "Other", "x");
    ADD_FAILURE() << "the write did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path_.string()), std::string::npos) << error.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(File(), original);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    EXPECT_EQ(entry.path().filename(), "Option.ini") << "temporary file left behind";
}
#endif

TEST_F(IniFileTest, TwoWritersLoseNoKeys) {
  constexpr int kWrites = 100;
  auto writer = [this](const std::string& prefix) {
    IniFile ini(path_);
    for (int i = 0; i < kWrites; ++i)
      ini.WriteInteger("S", prefix + std::to_string(i), i);
  };
  std::thread a(writer, "A"), b(writer, "B");
  a.join();
  b.join();
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(ini_.ReadInteger("S", "A" + std::to_string(i), -1), i);
    EXPECT_EQ(ini_.ReadInteger("S", "B" + std::to_string(i), -1), i);
  }
}

}  // namespace
