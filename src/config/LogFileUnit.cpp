#include "config/LogFileUnit.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "config/SysOptionUnit.h"
#include "platform/TextEncoding.h"

TLogFile* LogFile = nullptr;

TLogFile::TLogFile(std::filesystem::path fileName) : FileName(std::move(fileName)) {}

void TLogFile::Write(std::string_view text) {
  if (SysOption != nullptr && !SysOption->WriteLog)
    return;
  static std::mutex lock;
  std::lock_guard guard(lock);
#ifdef _WIN32
  std::FILE* file = _wfopen(FileName.c_str(), L"ab");
#else
  std::FILE* file = std::fopen(FileName.c_str(), "ab");
#endif
  if (file == nullptr)
    return;
  std::string entry = FormatDateTime(Now());
  entry += ' ';
  entry += text;
  entry += "\r\n";
  const std::string bytes = Utf8ToGbk(entry);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::filesystem::path LogFileNameFor(const std::filesystem::path& folder, DateTime startDay) {
  return folder / (FormatYyyymmdd(startDay) + ".LOG");
}

void Log(std::string_view text) {
  if (LogFile != nullptr)
    LogFile->Write(text);
}
