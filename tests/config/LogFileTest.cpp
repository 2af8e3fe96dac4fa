#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/LogFileUnit.h"
#include "platform/TextEncoding.h"
#include "support/Pattern.h"
#include "support/RunFolder.h"

namespace {

TEST(LogFile, EntryIsTimeStampTextAndCrLfInGbk) {
  RunFolder run;
  Log("收到消息: \r\n<a>\r\n</a>");
  Log("second");
  const std::string bytes = ReadBytes(run.LogPath());
  EXPECT_NE(bytes.find("\xCA\xD5\xB5\xBD"), std::string::npos) << "not GBK";  // 收到
  const std::string entry = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} 收到消息: \r\n<a>\r\n</a>\r\n)"
                            R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} second\r\n)";
  EXPECT_TRUE(MatchWhole(run.LogText(), entry)) << run.LogText();
}

TEST(LogFile, FileNameIsTheStartDay) {
  const DateTime day = *MakeDateTime(2008, 5, 1, 23, 59, 59);
  EXPECT_EQ(LogFileNameFor("/run", day), std::filesystem::path("/run/20080501.LOG"));
}

TEST(LogFile, LaterEntriesAreAppended) {
  RunFolder run;
  WriteBytes(run.LogPath(), "earlier run\r\n");
  Log("x");
  EXPECT_TRUE(run.LogText().starts_with("earlier run\r\n"));
  EXPECT_TRUE(run.LogText().ends_with(" x\r\n"));
}

TEST(LogFile, NothingIsWrittenWhileLoggingIsOff) {
  RunFolder run("[SysOption]\r\nWriteLog=0\r\n");
  Log("hidden");
  EXPECT_FALSE(std::filesystem::exists(run.LogPath()));
  run.Sys().WriteLog = true;  // read on every call
  Log("shown");
  EXPECT_EQ(run.LogEntries(), std::vector<std::string>{"shown"});
}

TEST(LogFile, UnwritableFileLosesEntriesSilently) {
  RunFolder run;
  std::filesystem::create_directory(run.LogPath());  // cannot be opened as a file
  EXPECT_NO_THROW(Log("lost"));
  std::filesystem::remove(run.LogPath());
  Log("kept");
  EXPECT_EQ(run.LogEntries(), std::vector<std::string>{"kept"});
}

TEST(LogFile, ConcurrentWritersNeverInterleave) {
  RunFolder run;
  constexpr int kThreads = 4, kEntries = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string text =
          "thread " + std::to_string(t) + " " + std::string(300, char('a' + t));
      for (int i = 0; i < kEntries; ++i)
        Log(text);
    });
  for (auto& thread : threads)
    thread.join();
  const auto entries = run.LogEntries();
  ASSERT_EQ(entries.size(), std::size_t(kThreads * kEntries));
  for (const auto& entry : entries)
    EXPECT_TRUE(MatchWhole(entry, R"(thread (\d) ([a-d])\2{299})")) << entry;
}

// ---- Daily files (the service) and the fixed file (the desktop program) ------------
// A clock the test sets: days change without waiting for midnight.

class LogClock {
 public:
  DateTime operator()() const { return *now_; }
  void Set(int year, int month, int day, int hour, int minute, int second) {
    *now_ = *MakeDateTime(year, month, day, hour, minute, second);
  }

 private:
  std::shared_ptr<DateTime> now_ = std::make_shared<DateTime>();
};

// A log in a fresh folder, with logging on whatever the process-wide settings say.
class LogFileDays : public ::testing::Test {
 protected:
  LogFileDays() { clock_.Set(2008, 5, 1, 23, 59, 59); }

  std::unique_ptr<TLogFile> StartLog() {
    return std::make_unique<TLogFile>(LogFileNameFor(dir_.Path(), clock_()), clock_);
  }
  std::string Text(const char* name) const { return GbkToUtf8(ReadBytes(dir_ / name)); }
  // A log file last written `ago` before now (by the file system's clock): by default
  // long ago, as the file of a past day is.
  void Touch(const std::string& name, std::chrono::hours ago = std::chrono::days(3650)) {
    WriteBytes(dir_ / name, "old\r\n");
    std::filesystem::last_write_time(dir_ / name,
                                     std::filesystem::file_time_type::clock::now() - ago);
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  RunFolder settings_;  // WriteLog on
  TempDir dir_;
  LogClock clock_;
};

TEST_F(LogFileDays, FixedFileKeepsTheStartDayPastMidnight) {
  const auto log = StartLog();
  log->Write("before");
  clock_.Set(2008, 5, 2, 0, 0, 1);
  log->RollOver();  // nothing in this mode
  log->Write("after");
  EXPECT_EQ(Text("20080501.LOG"), "2008-05-01 23:59:59 before\r\n2008-05-02 00:00:01 after\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "20080502.LOG"));
  EXPECT_EQ(log->CurrentFileName(), dir_ / "20080501.LOG");
}

TEST_F(LogFileDays, DailyFilesMoveToTheNewDayAtMidnight) {
  const auto log = StartLog();
  log->UseDailyFiles(0);
  log->Write("收到消息: \r\n<a/>");
  clock_.Set(2008, 5, 2, 0, 0, 0);
  log->Write("after midnight");
  clock_.Set(2008, 5, 2, 13, 30, 0);
  log->Write("afternoon");
  // The last day of a month, and a leap day, are days like any other.
  clock_.Set(2008, 2, 29, 8, 0, 0);
  log->Write("leap day");

  EXPECT_EQ(Text("20080501.LOG"), "2008-05-01 23:59:59 收到消息: \r\n<a/>\r\n");
  EXPECT_EQ(Text("20080502.LOG"),
            "2008-05-02 00:00:00 after midnight\r\n2008-05-02 13:30:00 afternoon\r\n");
  EXPECT_EQ(Text("20080229.LOG"), "2008-02-29 08:00:00 leap day\r\n");
  EXPECT_EQ(log->CurrentFileName(), dir_ / "20080229.LOG");
  EXPECT_EQ(log->FileName, dir_ / "20080501.LOG");
}

TEST_F(LogFileDays, DailyFileOfTheDayIsAppendedTo) {
  Touch("20080501.LOG");
  const auto log = StartLog();
  log->UseDailyFiles(3);
  log->Write("x");
  EXPECT_EQ(Text("20080501.LOG"), "old\r\n2008-05-01 23:59:59 x\r\n");
}

// The files of the folder that must stay whatever KeepDays says: not named
// "yyyymmdd.LOG" with a real date, or not a file.
const char* const kNeverRemoved[] = {
    "2008042.LOG",  "200804201.LOG",  "20080420.log", "x0080420.LOG", "20080231.LOG",
    "20081301.LOG", "20080420.LOG.1", "Option.ini",   "Client.db",
};

TEST_F(LogFileDays, KeepDaysRemovesOlderLogFilesAtStartAndAtEachNewDay) {
  const struct {
    std::int32_t keepDays;
    std::set<std::string> keptAtStart;  // of the day files below, on 2008-05-01
    std::set<std::string> keptNextDay;  // after the move to 2008-05-02
  } cases[] = {
      {0,
       {"19991231.LOG", "20080427.LOG", "20080428.LOG", "20080430.LOG", "20080501.LOG"},
       {"19991231.LOG", "20080427.LOG", "20080428.LOG", "20080430.LOG", "20080501.LOG"}},
      {-1,
       {"19991231.LOG", "20080427.LOG", "20080428.LOG", "20080430.LOG", "20080501.LOG"},
       {"19991231.LOG", "20080427.LOG", "20080428.LOG", "20080430.LOG", "20080501.LOG"}},
      {1, {"20080430.LOG", "20080501.LOG"}, {"20080501.LOG"}},
      {3, {"20080428.LOG", "20080430.LOG", "20080501.LOG"}, {"20080430.LOG", "20080501.LOG"}},
      {4,
       {"20080427.LOG", "20080428.LOG", "20080430.LOG", "20080501.LOG"},
       {"20080428.LOG", "20080430.LOG", "20080501.LOG"}},
  };
  const char* const dayFiles[] = {"19991231.LOG", "20080427.LOG", "20080428.LOG", "20080430.LOG",
                                  "20080501.LOG"};
  for (const auto& c : cases) {
    SCOPED_TRACE("KeepDays=" + std::to_string(c.keepDays));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      std::filesystem::remove_all(entry.path());
    for (const char* name : dayFiles)
      Touch(name);
    for (const char* name : kNeverRemoved)
      Touch(name);
    std::filesystem::create_directory(dir_ / "20000101.LOG");  // a folder: never removed
    clock_.Set(2008, 5, 1, 23, 59, 59);

    std::set<std::string> expected(std::begin(kNeverRemoved), std::end(kNeverRemoved));
    expected.insert("20000101.LOG");
    const auto log = StartLog();
    log->UseDailyFiles(c.keepDays);
    std::set<std::string> atStart = expected;
    atStart.insert(c.keptAtStart.begin(), c.keptAtStart.end());
    EXPECT_EQ(Names(), atStart);

    // A new day without any entry: the loop of the service moves the log on.
    clock_.Set(2008, 5, 2, 0, 0, 30);
    log->RollOver();
    std::set<std::string> nextDay = expected;
    nextDay.insert(c.keptNextDay.begin(), c.keptNextDay.end());
    EXPECT_EQ(Names(), nextDay);
    EXPECT_EQ(log->CurrentFileName(), dir_ / "20080502.LOG");
  }
}

TEST_F(LogFileDays, OldFilesGoAlsoWhileLoggingIsOff) {
  settings_.Sys().WriteLog = false;
  Touch("20080420.LOG");
  const auto log = StartLog();
  log->UseDailyFiles(30);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "20080420.LOG"));  // 11 days old
  clock_.Set(2008, 5, 22, 0, 0, 0);
  log->Write("not written");
  log->RollOver();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "20080420.LOG"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "20080522.LOG"));
}

TEST_F(LogFileDays, KeepDaysRemovesOnlyLogsAlsoLastWrittenBeforeThoseDays) {
  // A clock set far ahead: by its name every file is decades old. The file's own time
  // says whether it was written within the days kept.
  clock_.Set(2099, 1, 1, 12, 0, 0);
  using std::chrono::days;
  const struct {
    const char* name;
    std::chrono::hours writtenAgo;
    bool kept;
  } cases[] = {
      {"20261216.LOG", days(0), true},   {"20261215.LOG", days(29), true},
      {"20261214.LOG", days(31), false}, {"20981231.LOG", days(3650), true},  // by its name
      {"20981201.LOG", days(31), false},
  };
  for (const auto& c : cases)
    Touch(c.name, c.writtenAgo);
  const auto log = StartLog();
  log->UseDailyFiles(30);
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(dir_ / c.name), c.kept) << c.name;
}

TEST(LogFileNames, RemoveOldLogFilesLeavesAMissingFolderAlone) {
  const auto today = std::chrono::floor<std::chrono::days>(*MakeDateTime(2008, 5, 1));
  EXPECT_NO_THROW(RemoveOldLogFiles("/no/such/folder", today, 1));
}

}  // namespace
