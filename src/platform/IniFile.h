#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A settings file in the usual INI layout, stored in GBK.
//
// Reading: section and key names are compared without regard to ASCII letter case;
// blanks around a value are dropped and a value in matching quotes is read without
// them; at most 2,047 characters of a value are read; a missing file, section or key,
// or a value that is not a valid number, reads as the caller's default. Integers are
// decimal, or hexadecimal after "0x"/"0X"; Booleans are integers (0 false, else true).
//
// Writing replaces the key's value where it stands, or adds the key at the end of its
// section, or adds the section at the end of the file, or creates the file. Every
// other line stays byte for byte. A write replaces the whole file atomically under one
// process-wide lock per file, so a crash never leaves a half-written file and two
// writers never lose each other's keys: the new content goes into a temporary file
// beside the old one, created exclusively under a fresh random name
// ("<name>.tmp-<16 hex digits>"), flushed to disk, given the old file's mode (and
// owner, where the process may set it), and renamed over the old file; the folder is
// flushed too. A new file gets mode 0600 (owner only). When the path is a symbolic
// link, the file it names is replaced and the link stays. A file without write
// permission (for root too: no write bit at all) is not replaced. A failed write
// throws std::runtime_error "Cannot write the settings file "<path>": <reason>" and
// leaves the old file as it was.
//
// Nothing is cached: every call reads or writes the file.

// A value that a caller may not take cut (ReadWholeString) reached the 2,047
// characters that a read gives at most; what() is the key's name.
class TIniValueTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  struct Entry {
    std::string_view section;
    std::string_view key;
    std::string value;
  };

  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
  // As ReadString, for a value whose meaning a cut would change (an address list):
  // throws TIniValueTooLong when the value has 2,047 characters or more.
  std::string ReadWholeString(std::string_view section, std::string_view key,
                              std::string_view defaultValue) const;

  // The keys of the first section named `section`, in file order, each with its value
  // as ReadString gives it (a key written twice: the first counts); empty for a missing
  // file or section.
  std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;
  // The names of the file's sections, in file order, each once (UTF-8).
  std::vector<std::string> SectionNames() const;

  // For start-up, where a file that cannot be read must not pass for a missing one:
  // throws std::runtime_error "Cannot read the settings file "<path>": <reason>" when
  // the file exists but is not a regular file or cannot be read. A missing file passes.
  void CheckReadable() const;
  // Throws std::runtime_error "Cannot write the settings file "<path>": <reason>" when
  // the file exists and cannot be opened for writing. Changes nothing.
  void CheckWritable() const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // Writes several keys, in order, in one atomic replace of the file.
  void Write(std::span<const Entry> entries);

  static std::string IntegerText(std::int64_t value) { return std::to_string(value); }
  static std::string BoolText(bool value) { return value ? "1" : "0"; }

 private:
  std::filesystem::path path_;
};

// Removes the temporary files that writes of `settingsFile` left behind when the
// process died before renaming them (beside the file, and beside the file a link
// names): "<name>.tmp-" followed by 16 hexadecimal digits, or by "<pid>-<count>" as
// older versions named them. For start-up, before the file is written: a write that
// another process is making at the same moment would fail. Never throws for a file or
// folder it cannot remove or read; returns how many it removed.
std::size_t RemoveStaleTemporaries(const std::filesystem::path& settingsFile);

// The number an INI integer text stands for, or std::nullopt when it is not one.
// Exposed for the settings of other files that share the rules.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

// The rules above on a file's bytes (GBK) in memory, without any file: what IniFile
// reads and writes through.
namespace ini_text {
// The value of section/key as a read gives it (trimmed, unquoted, UTF-8, at most
// 2,047 characters); std::nullopt when the key is absent.
std::optional<std::string> FindValue(std::string_view content, std::string_view section,
                                     std::string_view key);
// The keys and values of the first section named `section`, as IniFile::ReadSection.
std::vector<std::pair<std::string, std::string>> SectionEntries(std::string_view content,
                                                                std::string_view section);
// The section names, as IniFile::SectionNames.
std::vector<std::string> SectionNames(std::string_view content);
// As FindValue; throws TIniValueTooLong when the value has 2,047 characters or more.
std::optional<std::string> FindWholeValue(std::string_view content, std::string_view section,
                                          std::string_view key);
// The bytes after writing `entries` in order into `content`.
std::string ApplyWrites(std::string_view content, std::span<const IniFile::Entry> entries);
}  // namespace ini_text
