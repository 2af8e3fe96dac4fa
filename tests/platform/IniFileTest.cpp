/*
 * Checks how IniFile reads, checks and saves settings, using a real file in a temporary folder.
 * The fixture converts between UTF-8 in the test and GBK on disk, and some tests look at the raw
 * bytes instead. Reading tests set the file and compare the value returned; writing tests compare
 * the whole file afterwards, so that a lost or reformatted line shows as well. A save goes through
 * a temporary file that is renamed over the old one, which is why several tests also list the
 * folder and check mode, owner and links. Tests that depend on sharing modes or on POSIX
 * permissions are compiled for one platform only.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"

namespace {

// The order of the fields matters: path_ is built from dir_ and ini_ from path_, and they are
// destroyed the other way round. No file exists until a test sets one or writes through ini_.
class IniFileTest : public ::testing::Test {
 protected:
  // Replaces the whole file. ASCII text is the same in both encodings, so only cases with Chinese
  // text are changed by the conversion.
  void SetFile(const std::string& utf8) { WriteBytes(path_, Utf8ToGbk(utf8)); }
  std::string File() const { return GbkToUtf8(ReadBytes(path_)); }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "Option.ini";
  IniFile ini_{path_};
};

// Each case reads with the default "default", so expecting that word means the key was not found.
// A key that is present but blank gives an empty string, not the default. Blanks are trimmed
// before quotes are looked at, and one matching pair is removed: from K= " v " the outer blanks
// go, then the quotes, and the inner blanks stay.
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
  // The same ini_ serves all cases while the file changes under it, so a reader that held on to
  // earlier contents would fail here.
  for (const auto& c : cases) {
    SetFile(c.file);
    EXPECT_EQ(ini_.ReadString(c.section, c.key, "default"), c.expected) << c.name;
  }
}

// A number must fill the whole value, or the default is returned. Hexadecimal may use all 32 bits
// and is then taken as signed, so 0xFFFFFFFF is -1, while decimal 2147483648 is already out of
// range. 0x22B6 is 8192 + 512 + 176 + 6 = 8886.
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
  // Any number other than zero counts as true, and text that is no number gives the default. "no"
  // is tried with both defaults, so that a fixed answer cannot pass.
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
  // Nothing has created the file yet, so these reads meet a missing path; the ones below meet a
  // directory in its place.
  EXPECT_EQ(ini_.ReadString("S", "K", "d"), "d");
  EXPECT_EQ(ini_.ReadInteger("S", "K", 3), 3);
  EXPECT_TRUE(ini_.ReadBool("S", "K", true));
  std::filesystem::create_directory(path_);  // cannot be read as a file
  EXPECT_EQ(ini_.ReadString("S", "K", "d"), "d");
  EXPECT_EQ(ini_.ReadInteger("S", "K", 3), 3);
  try {
    ini_.WriteString("S", "K", "v");
    // ADD_FAILURE records the failure without throwing, so the catch below cannot swallow it.
    ADD_FAILURE() << "the write did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path_.string()), std::string::npos) << error.what();
  }
}

TEST_F(IniFileTest, StartUpChecksTellAMissingFileFromOneThatCannotBeUsed) {
  // A missing file passes both: it reads as defaults and the first write creates it.
  EXPECT_NO_THROW(ini_.CheckReadable());
  // This must not create the file: a check only says whether a later write could succeed.
  EXPECT_NO_THROW(ini_.CheckWritable());
  SetFile("[S]\r\nK=v\r\n");
  EXPECT_NO_THROW(ini_.CheckReadable());
  EXPECT_NO_THROW(ini_.CheckWritable());
  EXPECT_EQ(File(), "[S]\r\nK=v\r\n") << "the checks change nothing";

  // Compares the complete message, not a part of it, so the reason after the colon is checked too.
  const auto expectError = [&](auto check, const std::string& message) {
    try {
      check();
      ADD_FAILURE() << "no error, expected: " << message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), message);
    }
  };
  const std::string quoted = "\"" + path_.string() + "\"";
  // No test for root is made here, so the refusal has to come from the file's mode: root could
  // open such a file for writing all the same.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_read);
  expectError([&] { ini_.CheckWritable(); },
              "Cannot write the settings file " + quoted + ": the file is read-only");
  // Windows removes no read-only file.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  // The same path now becomes a directory, so the quoted name in the expected messages stays
  // valid.
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  expectError([&] { ini_.CheckReadable(); },
              "Cannot read the settings file " + quoted + ": not a regular file");
  expectError([&] { ini_.CheckWritable(); },
              "Cannot write the settings file " + quoted + ": not a regular file");
#ifndef _WIN32
  if (geteuid() != 0) {  // root reads every file
    std::filesystem::remove(path_);
    SetFile("[S]\r\nK=v\r\n");
    // The mode needs no resetting afterwards, as on POSIX removing a file depends on the folder's
    // permissions and not on the file's.
    std::filesystem::permissions(path_, std::filesystem::perms::none);
    expectError([&] { ini_.CheckReadable(); },
                "Cannot read the settings file " + quoted + ": Permission denied");
  }
#endif
}

// A read returns at most 2047 characters, so a result of exactly that length may be whole or cut.
// ReadWholeString therefore refuses 2047 too, and 2046 is the longest value it returns.
TEST_F(IniFileTest, WholeStringRefusesAValueThatReachesTheReadLimit) {
  const struct {
    std::size_t length;
    bool refused;
  } cases[] = {{2046, false}, {2047, true}, {3000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string value(c.length, 'x');
    // The length counts after trimming: with two blanks and a quote on each side, the 2046 case
    // has 2052 characters after the equals sign and is still accepted.
    SetFile("[S]\r\nK=  \"" + value + "\"  \r\n");
    // For 2046 the substr takes the whole value; for 3000 it leaves the first 2047 characters.
    EXPECT_EQ(ini_.ReadString("S", "K", "d"), value.substr(0, 2047)) << "others still read it cut";
    if (c.refused) {
      EXPECT_THROW(ini_.ReadWholeString("S", "K", "d"), TIniValueTooLong);
    } else {
      EXPECT_EQ(ini_.ReadWholeString("S", "K", "d"), value);
    }
  }
  EXPECT_EQ(ini_.ReadWholeString("S", "missing", "d"), "d");
}

#ifdef _WIN32
// Another program (a virus scanner, a backup) that holds the file open without sharing
// it for a moment does not make a save fail; one that keeps holding it does.
TEST_F(IniFileTest, SaveWaitsBrieflyForAProgramThatHoldsTheFile) {
  SetFile("[S]\r\nK=old\r\n");
  // A share mode of 0 makes every other attempt to open the file fail until the handle is closed.
  const auto hold = [&] {
    return CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The handle is let go only after 200 ms, while the write below is already trying, so the write
  // has to repeat its attempt to succeed.
  std::thread release([held] {
    Sleep(200);
    CloseHandle(held);
  });
  EXPECT_NO_THROW(ini_.WriteString("S", "K", "new"));
  release.join();
  EXPECT_EQ(ini_.ReadString("S", "K", ""), "new");

  // Now the handle is closed only after WriteString has returned, so the waiting must end by
  // itself with an error. Closing it must also come before the last read, which the exclusive
  // handle would block.
  held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(ini_.WriteString("S", "K", "newer"), std::runtime_error);
  CloseHandle(held);
  EXPECT_EQ(ini_.ReadString("S", "K", ""), "new");
}
#endif

// Names are matched without regard to case. A replaced line takes the caller's spelling and loses
// its blanks, so "k = old " becomes "K=new", while the section header stays "[S]". A new key goes
// after the last line of its section that is not blank, so the empty line before "[T]" stays where
// it was. Added lines use the line end the file already has, and CRLF in a new file.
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
    // Each case starts without a file, so that "new file" really tests creation; removing a
    // missing file is no error.
    std::filesystem::remove(path_);
    if (c.before != nullptr)
      SetFile(c.before);
    ini_.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(File(), c.after) << c.name;
  }
}

TEST_F(IniFileTest, WritesIntegersBooleansAndGbk) {
  // The first write creates the file and the section, and each later one appends to it, which
  // fixes the order of the lines compared below.
  ini_.WriteInteger("S", "I", -42);
  ini_.WriteBool("S", "T", true);
  ini_.WriteBool("S", "F", false);
  ini_.WriteString("S", "Name", "\xE5\xBC\xA0");  // 张
  // Compared as raw bytes, because File() would convert back and hide the encoding on disk: the
  // character takes two bytes in GBK and three in UTF-8.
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
  // The handle must be closed before the test ends, since it would keep the temporary folder from
  // being removed.
  CloseHandle(held);
  EXPECT_EQ(File(), original);
  // Only the settings file may remain, so a failed save has to delete the temporary file it began.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    EXPECT_EQ(entry.path().filename(), "Option.ini") << "temporary file left behind";
}
#else
// SIGXFSZ would by default end the process. With the signal ignored, the oversized write returns
// an error instead, which WriteString has to turn into an exception.
TEST_F(IniFileTest, FailedWriteRaisesNamingTheFileAndKeepsTheOldFile) {
  // The 4096 characters make the file larger than the limit of 1024 bytes set below, so the
  // rewritten copy cannot be completed.
  const std::string original = "[S]\r\nK=" + std::string(4096, 'a') + "\r\n";
  SetFile(original);
  // A file-size limit below the file's size makes the write fail as a full disk would,
  // also for root.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
  // again.
  rlimit small = saved;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  try {
    ini_.WriteString("S", "Other", "x");
    ADD_FAILURE() << "the write did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path_.string()), std::string::npos) << error.what();
  }
  // The limit holds for the whole process, so it is put back before anything else is written.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(File(), original);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    EXPECT_EQ(entry.path().filename(), "Option.ini") << "temporary file left behind";
}
#endif

// A write reads the file, changes one line and replaces the whole. If two writes overlapped, the
// later replacement would drop the key the other had just added, so all 200 keys must be found at
// the end.
TEST_F(IniFileTest, TwoWritersLoseNoKeys) {
  constexpr int kWrites = 100;
  auto writer = [this](const std::string& prefix) {
    // Each thread has its own IniFile, so the writers must be kept apart by something that works
    // across objects on the same path.
    IniFile ini(path_);
    for (int i = 0; i < kWrites; ++i)
      ini.WriteInteger("S", prefix + std::to_string(i), i);
  };
  std::thread a(writer, "A"), b(writer, "B");
  a.join();
  b.join();
  for (int i = 0; i < kWrites; ++i) {
    // The default -1 is outside the written range 0 to 99, so a lost key cannot pass for a written
    // one.
    EXPECT_EQ(ini_.ReadInteger("S", "A" + std::to_string(i), -1), i);
    EXPECT_EQ(ini_.ReadInteger("S", "B" + std::to_string(i), -1), i);
  }
}

namespace fs = std::filesystem;

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives names in no particular order; sorting lets callers compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
// Modes, owners and links: POSIX file systems.
mode_t ModeOf(const fs::path& path) {
  // stat follows links, so for a link this is the mode of its target. The mask keeps the
  // permission, set-id and sticky bits and drops the file type.
  struct stat st {};
  // An ASSERT cannot be used in a function that returns a value. If stat fails, the zeroed struct
  // gives mode 0.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process's umask for the life of this object.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in a single call; there is no call that only
  // reads it.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

#endif

TEST_F(IniFileTest, TemporariesLeftByEarlierRunsAreRemoved) {
  SetFile("[S]\r\nK=1\r\n");
  // Two forms count as temporaries: two decimal numbers joined by a hyphen, and exactly 16
  // lower-case hexadecimal digits.
  const std::vector<std::string> stale = {
      "Option.ini.tmp-4711-1",
      "Option.ini.tmp-1-23",
      "Option.ini.tmp-0123456789abcdef",
  };
  // Near misses, each wrong in a single respect: no suffix, a missing second number, capital
  // letters, 15 digits instead of 16, or another file's name in front.
  const std::vector<std::string> kept = {
      "Option.ini",
      "Option.ini.tmp-",
      "Option.ini.tmp-12-",
#ifndef _WIN32  // the same name as a stale one where names ignore letter case
      "Option.ini.tmp-0123456789ABCDEF",  // not a name the writer makes
#endif
      "Option.ini.tmp-0123456789abcde",
      "Option.ini.tmp-notes",
      "Option.ini.bak",
      "Other.ini.tmp-4711-1",
      "WrenSim.ini.tmp-0123456789abcdef",
  };
  for (const std::string& name : stale)
    WriteBytes(dir_ / name, "[S]\r\nK=old\r\n");
  for (const std::string& name : kept)
    if (name != "Option.ini")
      WriteBytes(dir_ / name, "x");
  fs::create_directory(dir_ / "Option.ini.tmp-99-1");  // a folder is never removed

  // The count covers removed files only, so the folder with a matching name is not in it.
  EXPECT_EQ(RemoveStaleTemporaries(path_), stale.size());
  std::vector<std::string> expected = kept;
  expected.push_back("Option.ini.tmp-99-1");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir_.Path()), expected);
  EXPECT_EQ(File(), "[S]\r\nK=1\r\n");
  // A folder that does not exist gives a count of 0 and no exception.
  EXPECT_EQ(RemoveStaleTemporaries(dir_ / "missing" / "Option.ini"), 0u);
}

#ifndef _WIN32
TEST_F(IniFileTest, TemporariesBesideALinksTargetAreRemovedToo) {
  const fs::path real = dir_ / "real";
  fs::create_directory(real);
  WriteBytes(real / "Settings.ini", "[S]\r\nK=1\r\n");
  // The link's relative target is resolved from the folder that holds the link. Each folder is
  // cleaned by the name used there: Option.ini beside the link, Settings.ini beside the target.
  fs::create_symlink(fs::path("real") / "Settings.ini", path_);
  WriteBytes(dir_ / "Option.ini.tmp-1-1", "x");
  WriteBytes(real / "Settings.ini.tmp-fedcba9876543210", "x");
  WriteBytes(real / "Option.ini.tmp-1-1", "x");  // not a temporary of this file

  EXPECT_EQ(RemoveStaleTemporaries(path_), 2u);
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"Option.ini", "real"}));
  EXPECT_EQ(Names(real), (std::vector<std::string>{"Option.ini.tmp-1-1", "Settings.ini"}));
}

TEST_F(IniFileTest, LeftoverNamesDoNotStandInTheWayOfASave) {
  SetFile("[S]\r\nK=1\r\n");
  // What earlier runs of a process with this id may have left: every name the older
  // scheme would give the next writes, and names of the current form.
  std::vector<std::string> planted;
  for (int n = 1; n <= 3000; ++n)
    planted.push_back("Option.ini.tmp-" + std::to_string(getpid()) + "-" + std::to_string(n));
  for (const char* name : {"Option.ini.tmp-0000000000000000", "Option.ini.tmp-ffffffffffffffff"})
    planted.push_back(name);
  for (const std::string& name : planted)
    WriteBytes(dir_ / name, "left over");

  // No save may fail over a taken name. The last value written is 19.
  for (int i = 0; i < 20; ++i)
    ini_.WriteInteger("S", "K", i);
  EXPECT_EQ(File(), "[S]\r\nK=19\r\n");
  // The planted files must keep their contents: a save neither reuses a name already taken nor
  // clears away old temporaries.
  for (const std::string& name : planted)
    ASSERT_EQ(ReadBytes(dir_ / name), "left over") << name;
  EXPECT_EQ(Names(dir_.Path()).size(), planted.size() + 1);  // nothing else left behind
}

TEST_F(IniFileTest, ModeIsKeptAndANewFileIsForItsOwnerOnly) {
  const ScopedUmask noMask(0);  // what the writer sets, not what the umask lets through
  const struct {
    const char* name;
    std::optional<mode_t> before;
    mode_t after;
  } cases[] = {
      {"new file", std::nullopt, 0600},
      {"owner only", 0600, 0600},
      {"group may read", 0640, 0640},
      {"everyone may read and write", 0666, 0666},
      {"others may read, not the group", 0604, 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the next case would inherit the mode of the file before it, and "new file"
    // would not be new.
    fs::remove(path_);
    if (c.before) {
      SetFile("[S]\r\nK=1\r\n");
      ASSERT_EQ(::chmod(path_.c_str(), *c.before), 0);
    }
    // The save puts a new file in place of the old one, so the old mode survives only if the
    // writer copies it: 0640 must not come back as the 0600 of a new file.
    ini_.WriteString("S", "K", "2");
    EXPECT_EQ(ModeOf(path_), c.after);
  }
}

TEST_F(IniFileTest, OwnerIsKeptWhereTheProcessMaySetIt) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only a privileged process may give a file to another user";
  SetFile("[S]\r\nK=1\r\n");
  // The ids are plain numbers; no such user or group has to exist.
  ASSERT_EQ(::chown(path_.c_str(), 4321, 8765), 0);
  // The replacement is created by root, so without a change of owner the file would now belong to
  // user 0.
  ini_.WriteString("S", "K", "2");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(File(), "[S]\r\nK=2\r\n");
}

TEST_F(IniFileTest, ALinksTargetIsReplacedAndTheLinkStays) {
  const fs::path real = dir_ / "real";
  fs::create_directory(real);
  WriteBytes(real / "Settings.ini", "[S]\r\nK=1\r\n");
  ASSERT_EQ(::chmod((real / "Settings.ini").c_str(), 0640), 0);
  fs::create_symlink(fs::path("real") / "Settings.ini", dir_ / "step");
  fs::create_symlink("step", path_);  // a chain of two links

  // Option.ini leads to step and that to real/Settings.ini. A rename onto path_ itself would put
  // an ordinary file in place of the first link and leave the target unchanged.
  ini_.WriteString("S", "K", "2");
  // symlink_status looks at the link itself, where status would follow it to the file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path_)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "step")));
  EXPECT_EQ(fs::read_symlink(path_), "step");
  EXPECT_EQ(ReadBytes(real / "Settings.ini"), "[S]\r\nK=2\r\n");
  EXPECT_EQ(ModeOf(real / "Settings.ini"), 0640u);
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"Option.ini", "real", "step"}));
  EXPECT_EQ(Names(real), std::vector<std::string>{"Settings.ini"});
}

// The save fails with an error naming the file, and the file stays as it was.
void ExpectRefused(IniFile& ini, const fs::path& path, const std::string& before) {
  // The error must start with the fixed text and the path; the reason that follows is left open.
  // The contents are compared as raw bytes, so callers pass them in the file's own encoding.
  try {
    ini.WriteString("S", "K", "2");
    ADD_FAILURE() << "the file was written";
  } catch (const std::runtime_error& error) {
    EXPECT_TRUE(std::string(error.what())
                    .starts_with("Cannot write the settings file \"" + path.string() + "\": "))
        << error.what();
  }
  EXPECT_EQ(ReadBytes(path), before);
}

// Replacing a file by a rename needs write permission on the folder only, so the writer has to
// look at the permission of the file itself.
TEST_F(IniFileTest, FileWithoutWritePermissionIsNotReplaced) {
  const std::string before = Utf8ToGbk("[S]\r\nK=1\r\n");
  for (const mode_t mode : {0444, 0400, 0440}) {
    SCOPED_TRACE(mode);
    WriteBytes(path_, before);
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    ExpectRefused(ini_, path_, before);  // the folder is writable, and so for root too
    EXPECT_EQ(ModeOf(path_), mode);
    EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"Option.ini"});
    // Made writable again for the next round, where WriteBytes must open the same file for
    // writing.
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  }
}

TEST_F(IniFileTest, FileOfAnotherUserIsNotReplacedThroughAWritableFolder) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  // Root's file, readable by all, in a folder that anyone may write: an ordinary user
  // could rename over it, but may not write it.
  const std::string before = "[S]\r\nK=1\r\n";
  WriteBytes(path_, before);
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  // The child must be able to create and rename files here, so that only the permission of the
  // file can stop it.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);
  // Giving up root cannot be undone, so it happens in a child process; the parent keeps its
  // rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit in every case, which runs no destructors; otherwise its copy of
  // dir_ would remove the folder the parent still uses.
  if (child == 0) {
    int status = 1;
    // The group is changed first, because after setuid the process may no longer change it. If
    // either call fails, the status stays 1.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        IniFile(path_).WriteString("S", "K", "2");
        status = 2;  // written
      } catch (const std::runtime_error& error) {
        status = std::string(error.what()).find(path_.string()) != std::string::npos ? 0 : 3;
      }
    }
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no other user, 2: written, 3: message";
  EXPECT_EQ(ReadBytes(path_), before);
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"Option.ini"});
}

#endif

}  // namespace
