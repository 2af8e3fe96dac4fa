#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/DateTime.h"

// The daily log: time-stamped entries appended to a GBK text file beside the
// program, while SysOption->WriteLog is on.
//
// By default the file is the one given at creation, named after the day the program
// started, for the whole run, also past midnight (the desktop program). In daily mode
// (UseDailyFiles, the service, which runs for weeks) each entry goes to the file of
// its own day, and the files of past days can be removed after a number of days.
class TLogFile {
 public:
  // Where the time stamps (and in daily mode the days) come from: Now, or a test's
  // clock.
  using TClock = std::function<DateTime()>;

  // Stores the file's path; touches no file.
  explicit TLogFile(std::filesystem::path fileName, TClock clock = Now);

  // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF, or does nothing while logging is
  // off. Entries are written one at a time under a process-wide lock, with the time
  // stamp taken inside it; the file is opened and closed for each entry. An input or
  // output failure loses the entry and is not reported. In daily mode an entry of a
  // new day first moves the log to that day's file (RollOver).
  void Write(std::string_view text);

  // Daily mode: from now on the log is the file of the current day in FileName's
  // folder ("yyyymmdd.LOG"), moving to the next day's file at midnight. With
  // `keepDays` above 0, the log files of that folder older than `keepDays` days
  // (RemoveOldLogFiles) are removed now and at every change of day; 0 keeps them all.
  void UseDailyFiles(std::int32_t keepDays);

  // Daily mode: when the clock has reached another day than the current file's,
  // moves to that day's file and removes the files that have become too old. Write
  // does this before every entry; a program that may log nothing for a day calls it
  // now and then, so that old files go all the same. Does nothing otherwise.
  void RollOver();

  // The file the next entry goes to: FileName, or in daily mode the current day's.
  std::filesystem::path CurrentFileName() const;

  // The file given at creation.
  const std::filesystem::path FileName;

 private:
  void RollOverLocked(DateTime now);

  TClock clock_;
  // Daily mode; guarded by the log's lock.
  bool daily_ = false;
  std::int32_t keepDays_ = 0;
  std::chrono::local_days currentDay_{};
  std::filesystem::path currentFileName_;
};

// The log file's path for a run started on `startDay`: folder + "yyyymmdd.LOG".
std::filesystem::path LogFileNameFor(const std::filesystem::path& folder, DateTime startDay);

// Removes from `folder` the log files of days more than `keepDays` days before
// `today`: regular files whose names are exactly eight digits that form a date
// ("yyyymmdd") followed by ".LOG", and that were also last written more than
// `keepDays` days ago by the file system's clock (so that a clock set far ahead, or a
// file still written under an old name, removes nothing written lately). With
// keepDays 1 the files of today and yesterday stay. Nothing is removed when keepDays is
// 0 or less. Files that cannot be removed or whose time cannot be read, and a folder
// that cannot be read, are left as they are, without a word.
void RemoveOldLogFiles(const std::filesystem::path& folder, std::chrono::local_days today,
                       std::int32_t keepDays);

// The process-wide log; owned by the start-up code.
extern TLogFile* LogFile;

// Writes one entry to the process-wide log, if there is one.
void Log(std::string_view text);
