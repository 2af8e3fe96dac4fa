#pragma once

// The parts of IniFile that differ between the systems, with the helpers they share
// with IniFile.cpp. Each system's part is in its own file (IniFilePosix.cpp,
// IniFileWindows.cpp).

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ini_file_detail {

// Defined in IniFile.cpp, for every system.

inline constexpr const char* kTemporaryTag = ".tmp-";

// "Cannot write the settings file "<path>": <reason>".
std::runtime_error WriteError(const std::filesystem::path& path, const std::string& reason);
// Where a write of `path` lands: the file that a symbolic link (or a chain of them)
// names, so that the link stays a link and its target is replaced.
std::filesystem::path WriteTarget(const std::filesystem::path& path);
std::filesystem::path FolderOf(const std::filesystem::path& path);

// A new temporary file beside `target`, open for writing: "<target>.tmp-" and 16
// random hexadecimal digits, created exclusively (a name taken is tried again with
// another). Throws WriteError naming `path` when none can be created.
struct TTemporary {
  std::filesystem::path path;
  int fd = -1;
};
TTemporary CreateTemporary(const std::filesystem::path& path, const std::filesystem::path& target);

// Defined once per system.

// Opens `path` for reading in binary; nullptr (with errno) when it cannot.
std::FILE* OpenForReading(const std::filesystem::path& path);
unsigned ProcessId();
// Creates `path` for writing, failing when it exists, readable and writable by its
// owner only: a descriptor, or -1 with errno.
int CreateExclusive(const std::filesystem::path& path);
// Replaces `path` (the file it names) by a file holding `content`, atomically and
// durably, or throws WriteError and leaves it as it was.
void ReplaceSettingsFile(const std::filesystem::path& path, const std::string& content);

}  // namespace ini_file_detail
