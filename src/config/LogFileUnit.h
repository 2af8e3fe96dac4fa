#pragma once

#include <filesystem>
#include <string_view>

#include "platform/DateTime.h"

// The daily log: time-stamped entries appended to a GBK text file beside the
// program, while SysOption->WriteLog is on.
class TLogFile {
 public:
  // Stores the file's path; touches no file.
  explicit TLogFile(std::filesystem::path fileName);

  // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF, or does nothing while logging is
  // off. Entries are written one at a time under a process-wide lock, with the time
  // stamp taken inside it; the file is opened and closed for each entry. An input or
  // output failure loses the entry and is not reported.
  void Write(std::string_view text);

  const std::filesystem::path FileName;
};

// The log file's path for a run started on `startDay`: folder + "yyyymmdd.LOG".
std::filesystem::path LogFileNameFor(const std::filesystem::path& folder, DateTime startDay);

// The process-wide log; owned by the start-up code.
extern TLogFile* LogFile;

// Writes one entry to the process-wide log, if there is one.
void Log(std::string_view text);
