/*
 * Builds a temporary folder with its settings and log, puts those objects in place of the
 * process-wide ones, and reads a log back as separate entries. The ini text and the log are GBK on
 * disk and UTF-8 in the tests, so each is converted on its way through.
 */
#include "support/RunFolder.h"

#include "platform/TextEncoding.h"
#include "support/Pattern.h"

RunFolder::RunFolder(const char* optionIni) {
  if (optionIni != nullptr)
    WriteBytes(IniPath(), Utf8ToGbk(optionIni));
  sysOption_ = std::make_unique<TSysOption>(IniPath());
  sysOption_->Load();
  option_ = std::make_unique<TOption>(IniPath());
  option_->Load();
  logFile_ = std::make_unique<TLogFile>(LogPath());
  // Members are destroyed in reverse order of declaration, so the previous globals return before
  // these objects die, and the folder goes last.
  installedSysOption_.emplace(SysOption, sysOption_.get());
  installedOption_.emplace(Option, option_.get());
  installedLogFile_.emplace(LogFile, logFile_.get());
}

RunFolder::~RunFolder() = default;

std::string RunFolder::LogText() const {
  return GbkToUtf8(ReadBytes(LogPath()));
}

std::vector<std::string> RunFolder::LogEntries() const {
  return LogEntriesOf(LogPath());
}

std::vector<std::string> LogEntriesOf(const std::filesystem::path& path) {
  // An entry starts with its time stamp at the start of a line and runs to the next.
  const std::string stamp = R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";
  std::vector<std::string> entries;
  const std::string text = GbkToUtf8(ReadBytes(path));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    // A line break ends the entry only if a stamp follows; "2024-01-02 03:04:05 " is 20
    // characters. Messages of several lines therefore stay whole.
    do {
      end = text.find("\r\n", end);
      if (end == std::string::npos)
        break;
      end += 2;
    } while (end < text.size() && !SearchFirst(text.substr(end, 20), stamp));
    if (end == std::string::npos)
      end = text.size();
    std::string entry = text.substr(pos, end - pos);
    if (SearchFirst(entry, stamp))
      entry.erase(0, 20);
    if (entry.size() >= 2 && entry.ends_with("\r\n"))
      entry.resize(entry.size() - 2);
    entries.push_back(entry);
    pos = end;
  }
  return entries;
}
