/*
 * Appends time-stamped lines to a log file and, once UseDailyFiles has been called, changes to a
 * file named after the day and clears out old ones. One lock for the whole process covers the
 * current name and day as well as the writing, so a change of day cannot fall into the middle of
 * an entry. Log passes its text to the object LogFile points to and drops it while there is none.
 */
#include "config/LogFileUnit.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "config/SysOptionUnit.h"
#include "platform/FileOpen.h"
#include "platform/TextEncoding.h"

TLogFile* LogFile = nullptr;

namespace {

// One entry at a time, across every log object of the process.
std::mutex& LogLock() {
  // A local static is built on first use, so the lock exists even for a call made during static
  // initialisation.
  static std::mutex lock;
  return lock;
}

// The day of a log file's name "yyyymmdd.LOG"; nothing for any other name.
std::optional<std::chrono::local_days> LogFileDay(const std::string& name) {
  constexpr std::string_view kExtension = ".LOG";
  // The comparison is exact, so a name ending in ".log" does not count.
  if (name.size() != 8 + kExtension.size() || !name.ends_with(kExtension))
    return std::nullopt;
  int parts[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    for (int d = 0; d < widths[i]; ++d, ++at) {
      const char c = name[at];
      if (c < '0' || c > '9')
        return std::nullopt;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  const std::optional<DateTime> day = MakeDateTime(parts[0], parts[1], parts[2]);
  if (!day)
    return std::nullopt;
  return std::chrono::floor<std::chrono::days>(*day);
}

}  // namespace

// currentFileName_ is copied from the member because the parameter has been moved from by then;
// FileName must stay declared before it.
TLogFile::TLogFile(std::filesystem::path fileName, TClock clock)
    : FileName(std::move(fileName)), clock_(std::move(clock)), currentFileName_(FileName) {}

void TLogFile::Write(std::string_view text) {
  if (SysOption != nullptr && !SysOption->WriteLog)
    return;
  std::lock_guard guard(LogLock());
  const DateTime now = clock_();
  // Done before opening, so the first entry after midnight goes into the new day's file. The same
  // `now` picks the file and stamps the entry.
  if (daily_)
    RollOverLocked(now);
  std::FILE* file = OpenFile(currentFileName_, "ab");
  // An entry whose file cannot be opened is dropped without an error.
  if (file == nullptr)
    return;
  std::string entry = FormatDateTime(now);
  entry += ' ';
  entry += text;
  entry += "\r\n";
  const std::string bytes = Utf8ToGbk(entry);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void TLogFile::UseDailyFiles(std::int32_t keepDays) {
  std::lock_guard guard(LogLock());
  const DateTime now = clock_();
  daily_ = true;
  keepDays_ = keepDays;
  currentDay_ = std::chrono::floor<std::chrono::days>(now);
  // From here on only the folder of FileName matters.
  currentFileName_ = LogFileNameFor(FileName.parent_path(), now);
  RemoveOldLogFiles(FileName.parent_path(), currentDay_, keepDays_);
}

void TLogFile::RollOver() {
  std::lock_guard guard(LogLock());
  if (daily_)
    RollOverLocked(clock_());
}

// The caller holds LogLock. A std::mutex cannot be taken twice by one thread, so Write calls this
// and not RollOver.
void TLogFile::RollOverLocked(DateTime now) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  // Any other day counts, an earlier one too, so a clock set back returns to that day's file.
  if (day == currentDay_)
    return;
  currentDay_ = day;
  currentFileName_ = LogFileNameFor(FileName.parent_path(), now);
  RemoveOldLogFiles(FileName.parent_path(), currentDay_, keepDays_);
}

std::filesystem::path TLogFile::CurrentFileName() const {
  std::lock_guard guard(LogLock());
  return currentFileName_;
}

std::filesystem::path LogFileNameFor(const std::filesystem::path& folder, DateTime startDay) {
  return folder / (FormatYyyymmdd(startDay) + ".LOG");
}

void RemoveOldLogFiles(const std::filesystem::path& folder, std::chrono::local_days today,
                       std::int32_t keepDays) {
  // Zero or less keeps all files.
  if (keepDays <= 0)
    return;
  // With keepDays 7 on the 10th, the file of the 3rd stays and that of the 2nd may go.
  const std::chrono::local_days oldestKept = today - std::chrono::days(keepDays);
  // A clock set far ahead makes every name look old: the file's own time, from the
  // file system's clock, must say so as well.
  const std::filesystem::file_time_type writtenBefore =
      std::filesystem::file_time_type::clock::now() - std::chrono::days(keepDays);
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error)
    return;
  // Removing an entry while iterating is allowed; whether the iteration then shows it
  // again does not matter.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::directory_entry& entry = *entries;
    const std::optional<std::chrono::local_days> day = LogFileDay(entry.path().filename().string());
    std::error_code ignored;
    if (!day || *day >= oldestKept || !entry.is_regular_file(ignored))
      continue;
    const std::filesystem::file_time_type written = entry.last_write_time(ignored);
    // A file whose time cannot be read is kept.
    if (!ignored && written < writtenBefore)
      std::filesystem::remove(entry.path(), ignored);
  }
}

void Log(std::string_view text) {
  if (LogFile != nullptr)
    LogFile->Write(text);
}
