/*
 * Exercises the check of Option.ini: its findings, its exit status and the list of settings in
 * effect. Tests write the file into a temporary folder and hand that folder, not the file, to
 * CheckOptionFile. A table of cases looks for one finding each by the file's content alone.
 * Separate tests cover the printed listing, the comparison with issue records in Client.db, a
 * missing file, and what a program start writes to its log.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/InterfaceSystemUnit.h"
#include "app/OptionCheckUnit.h"
#include "config/LogFileUnit.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace {

// A server reachable from this machine only: no warning about who may connect.
constexpr char kLoopback[] = "[Server]\r\nListenAddress=127.0.0.1\r\n";

struct CheckCase {
  // Becomes the last part of the test's name through the lambda that closes the table, so it has
  // to be unique and made of letters and digits.
  const char* name;
  std::string ini;  // UTF-8; written as GBK unless `utf8`
  bool utf8;
  // Compared in addition to the text, because some expected texts leave out the "error:" or
  // "warning:" in front and would not tell the two apart.
  int status;
  // A part of the one finding the case is about; empty: no finding at all.
  std::string finding;
};

// Joins the findings one per line, both to search them and to show them when an expectation fails.
std::string Lines(const TOptionCheck& check) {
  std::string text;
  for (const TOptionFinding& finding : check.Findings)
    text += OptionFindingLine(finding) + "\n";
  return text;
}

class OptionCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(OptionCheckTest, FindsWhatTheFileHolds) {
  const CheckCase& c = GetParam();
  TempDir dir;
  // ASCII text gives the same bytes either way. The flag matters for the room name and for the
  // byte order mark, whose three bytes must reach the file unconverted.
  WriteBytes(dir / "Option.ini", c.utf8 ? c.ini : Utf8ToGbk(c.ini));
  const TOptionCheck check = CheckOptionFile(dir.Path(), TOptionCheckDepth::FileOnly);
  EXPECT_EQ(check.ExitStatus(), c.status) << Lines(check);
  // An empty text is found in every string, so the search below would prove nothing for these
  // cases.
  if (c.finding.empty()) {
    EXPECT_TRUE(check.Findings.empty()) << Lines(check);
    return;
  }
  EXPECT_NE(Lines(check).find(c.finding), std::string::npos) << Lines(check);
}

const std::string kRoom = "[FiasRooms]\r\n贵宾1=01,18,01\r\n";
// Turns the link on for TwoRoomsOneCode, where rooms 101 and A101 lie in buildings 01 and 02 but
// share the room code 0101.
const std::string kFias = "[Fias]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=5010\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionCheckTest,
    ::testing::Values(
        CheckCase{"Utf8File", kRoom + kLoopback, true, kOptionCheckErrors,
                  "error: saved as UTF-8; save it as GBK: line 2 is \"贵宾1=01,18,01\" in "
                  "UTF-8, but the program reads it as \"璐靛?1=01,18,01\". Convert it in the "
                  "data folder with: iconv -f UTF-8 -t GBK Option.ini > Option.ini.gbk && mv "
                  "Option.ini.gbk Option.ini"},
        CheckCase{"TheSameInGbk", kRoom + kLoopback, false, kOptionCheckClean, ""},
        CheckCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF" + std::string(kLoopback), true,
                  kOptionCheckErrors, "saved as UTF-8"},
        CheckCase{"MistypedKey", std::string(kLoopback) + "AlowedClients=10.0.0.1\r\n", false,
                  kOptionCheckWarnings,
                  "warning: [Server] AlowedClients: no such key, ignored; did you mean "
                  "AllowedClients?"},
        CheckCase{"MistypedSection", std::string(kLoopback) + "[DoorlokOption]\r\nLLock=1\r\n",
                  false, kOptionCheckWarnings,
                  "warning: [DoorlokOption]: no such section, ignored; did you mean "
                  "[DoorlockOption]?"},
        CheckCase{"KeyOfAnotherSection",
                  std::string(kLoopback) + "[SysOption]\r\nAllowedClients=10.0.0.1\r\n", false,
                  kOptionCheckWarnings,
                  "[SysOption] AllowedClients: not read in this section, ignored; it belongs in "
                  "[Server]"},
        CheckCase{"EveryoneOnEveryAddress", "", false, kOptionCheckWarnings,
                  "warning: [Server] AllowedClients admits everyone, and the server listens on "
                  "every local address: anyone who reaches port 8886 may issue"},
        CheckCase{"EveryoneByRange", "[Server]\r\nAllowedClients=0.0.0.0/0\r\n", false,
                  kOptionCheckWarnings, "AllowedClients admits everyone"},
        CheckCase{"EveryoneOnALanAddress",
                  "[SysOption]\r\nDoorlockPortNo=9000\r\n[Server]\r\nListenAddress=192.168.1.5\r\n",
                  false, kOptionCheckWarnings,
                  "the server listens on 192.168.1.5: anyone who reaches port 9000"},
        CheckCase{"TheClientsListed", "[Server]\r\nAllowedClients=192.168.1.20, 10.0.0.0/24\r\n",
                  false, kOptionCheckClean, ""},
        CheckCase{"PortOutOfRange",
                  std::string(kLoopback) + "[SysOption]\r\nDoorlockPortNo=70000\r\n", false,
                  kOptionCheckErrors,
                  "error: [SysOption] DoorlockPortNo=70000: outside 1 to 65535"},
        CheckCase{"NotANumber", std::string(kLoopback) + "[Encoder]\r\nCallTimeoutSeconds=ten\r\n",
                  false, kOptionCheckWarnings,
                  "[Encoder] CallTimeoutSeconds=ten: not a number; the program takes the "
                  "default 60"},
        CheckCase{"NotABoolean",
                  std::string(kLoopback) + "[DoorlockOption]\r\nSaveDoorlockRecord=yes\r\n", false,
                  kOptionCheckWarnings, "not 0 or 1; read as the default 0"},
        CheckCase{"PortNameInLowerCase",
                  std::string(kLoopback) + "[DoorlockOption]\r\nPortName=com2\r\n", false,
                  kOptionCheckWarnings, "not one of COM1 to COM8"},
        CheckCase{"TwoRoomsOneCode",
                  std::string(kLoopback) + kFias + "[FiasRooms]\r\n101=01,01,0101\r\n" +
                      "A101=02,01,0101\r\n",
                  false, kOptionCheckErrors, "two doors would open with one card"},
        CheckCase{"ListenAddressNoAddress", "[Server]\r\nListenAddress=localhost\r\n", false,
                  kOptionCheckErrors, "ListenAddress=localhost: not an IP address"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionCheck, ListsEverySettingWithItsSourceAndNeverThePassword) {
  TempDir dir;
  // HandPortNo is left out on purpose, to have one setting that comes from its default.
  WriteBytes(dir / "Option.ini",
             "[SysOption]\r\nPassword=$argon2id$v=19$secret\r\nDoorlockPortNo=8887\r\n");
  const TOptionCheck check = CheckOptionFile(dir.Path(), TOptionCheckDepth::FileOnly);
  // Looks a setting up by its key alone, whatever its section, and returns a copy of the first
  // match; the key has to be in the list.
  const auto find = [&](const std::string& key) {
    return *std::find_if(check.Settings.begin(), check.Settings.end(),
                         [&](const TSettingInEffect& s) { return s.Key == key; });
  };
  EXPECT_EQ(find("DoorlockPortNo").Value, "8887");
  EXPECT_TRUE(find("DoorlockPortNo").FromFile);
  EXPECT_EQ(find("HandPortNo").Value, "8886");
  EXPECT_FALSE(find("HandPortNo").FromFile);
  EXPECT_EQ(find("Password").Value, "<not shown>");
  std::ostringstream out, err;
  PrintOptionCheck(check, out, err);
  // Part of the stored value is enough to search for: it must not appear anywhere in the listing.
  EXPECT_EQ(out.str().find("argon2"), std::string::npos) << out.str();
  // One search across several lines also fixes their order and that nothing stands between them.
  EXPECT_NE(out.str().find("[SysOption]\nPassword=<not shown>  ; file\nDoorlockPortNo=8887  ; "
                           "file\nHandPortNo=8886  ; default\n"),
            std::string::npos)
      << out.str();
  // The summary goes to the error stream, apart from the listing. The one warning is about who may
  // connect, since the file has no [Server] section.
  EXPECT_NE(err.str().find("Option.ini: 0 errors, 1 warning\n"), std::string::npos) << err.str();
}

// Issue records whose newest card is 7 in the run folder's Client.db.
void WriteRecords(const std::filesystem::path& folder) {
  TestDatabase database(DatabaseEngine::SQLite);
  database.Sql() << "insert into T_IssueCardRecord(CardNo, RoomNo, OpratingTime)"
                    " values('7', 'A0312', '2024-03-01 10:00:00')";
  // The higher number has the earlier time, so the newest card is 7 by time; taking the greatest
  // number would give 9.
  database.Sql() << "insert into T_IssueCardRecord(CardNo, RoomNo, OpratingTime)"
                    " values('9', 'A0312', '2024-02-01 10:00:00')";
  // Both inserts have run by now, so the copy holds them. The copy fails if the folder already has
  // a Client.db, so call this once per folder.
  std::filesystem::copy_file(database.File(), folder / "Client.db");
}

TEST(OptionCheck, ACounterBehindTheNewestIssueRecord) {
  TempDir dir;
  WriteRecords(dir.Path());
  WriteBytes(dir / "Option.ini", kLoopback);
  // The file sets no CurrentCardNo, so the default 1 is compared with card 7.
  const TOptionCheck check = CheckOptionFile(dir.Path(), TOptionCheckDepth::WithDatabase);
  EXPECT_EQ(check.ExitStatus(), kOptionCheckWarnings);
  EXPECT_NE(Lines(check).find("warning: [DoorlockOption] CurrentCardNo=1 (missing: the default) "
                              "is behind the newest issued card 7 in the local database"),
            std::string::npos)
      << Lines(check);
  // A start moves the counter itself: its check leaves the database alone.
  EXPECT_TRUE(CheckOptionFile(dir.Path(), TOptionCheckDepth::FileOnly).Findings.empty());

  // A counter equal to the newest card is not behind it. Card 9 in the older record does not count
  // here either.
  WriteBytes(dir / "Option.ini",
             std::string(kLoopback) + "[DoorlockOption]\r\nCurrentCardNo=7\r\n");
  EXPECT_EQ(CheckOptionFile(dir.Path(), TOptionCheckDepth::WithDatabase).ExitStatus(),
            kOptionCheckClean);
}

TEST(OptionCheck, AMissingFileTakesTheDefaults) {
  TempDir dir;
  const TOptionCheck check = CheckOptionFile(dir.Path(), TOptionCheckDepth::FileOnly);
  EXPECT_FALSE(check.FileFound);
  EXPECT_EQ(check.ExitStatus(), kOptionCheckWarnings) << "anyone may connect";
  // The missing file is told by FileFound alone and adds no finding; the one finding is the
  // warning about who may connect.
  EXPECT_EQ(check.Findings.size(), 1u) << Lines(check);
}

// Every start says what the check finds, in the log.
TEST(OptionCheck, AStartLogsTheWarnings) {
  TempDir dir;
  WriteBytes(dir / "Option.ini", std::string(kLoopback) + "AlowedClients=10.0.0.1\r\n");
  {
    // The inner scope destroys the system before the log is read below.
    TInterfaceSystem system(dir.Path());
    Log("end");
  }
  std::string log;
  // Reads each .LOG file instead of working out today's name, so a run across midnight still finds
  // the line.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".LOG")
      log += GbkToUtf8(ReadBytes(entry.path()));
  // The same line as in the MistypedKey case, with the file's name in front.
  EXPECT_NE(log.find("Option.ini: warning: [Server] AlowedClients: no such key, ignored; did you "
                     "mean AllowedClients?"),
            std::string::npos)
      << log;
}

}  // namespace
