#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "platform/ScopedInstall.h"
#include "support/TempDir.h"

// A temporary run folder with the process-wide settings (Option, SysOption) loaded
// from its Option.ini and the process-wide log writing into it. The previous objects
// are put back when it goes.
class RunFolder {
 public:
  // `optionIni` (UTF-8) becomes the folder's Option.ini first; nullptr: no file.
  explicit RunFolder(const char* optionIni = nullptr);
  ~RunFolder();

  const std::filesystem::path& Path() const { return dir_.Path(); }
  std::filesystem::path IniPath() const { return dir_ / "Option.ini"; }
  std::filesystem::path LogPath() const { return dir_ / "test.LOG"; }

  // The log's text in UTF-8; empty when there is no log file.
  std::string LogText() const;
  // The log's entries without their time stamps, in order.
  std::vector<std::string> LogEntries() const;

  TSysOption& Sys() { return *sysOption_; }
  TOption& Opt() { return *option_; }

 private:
  TempDir dir_;
  std::unique_ptr<TSysOption> sysOption_;
  std::unique_ptr<TOption> option_;
  std::unique_ptr<TLogFile> logFile_;
  std::optional<TScopedInstall<TSysOption*>> installedSysOption_;
  std::optional<TScopedInstall<TOption*>> installedOption_;
  std::optional<TScopedInstall<TLogFile*>> installedLogFile_;
};

// The entries of the log file `path` without their time stamps, in order; none when
// there is no such file.
std::vector<std::string> LogEntriesOf(const std::filesystem::path& path);
