#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "config/LogFileUnit.h"
#include "support/RunFolder.h"

namespace {

TEST(LogFile, EntryIsTimeStampTextAndCrLfInGbk) {
  RunFolder run;
  Log("收到消息: \r\n<a>\r\n</a>");
  Log("second");
  const std::string bytes = ReadBytes(run.LogPath());
  EXPECT_NE(bytes.find("\xCA\xD5\xB5\xBD"), std::string::npos) << "not GBK";  // 收到
  const std::regex entry(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} 收到消息: \r\n<a>\r\n</a>\r\n)"
                         R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} second\r\n)");
  EXPECT_TRUE(std::regex_match(run.LogText(), entry)) << run.LogText();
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
    EXPECT_TRUE(std::regex_match(entry, std::regex(R"(thread (\d) ([a-d])\2{299})"))) << entry;
}

}  // namespace
