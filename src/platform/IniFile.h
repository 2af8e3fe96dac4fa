#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
// other line stays byte for byte. A write replaces the whole file atomically (a
// temporary file in the same folder, flushed to disk, renamed over the old one) under
// one process-wide lock per file, so a crash never leaves a half-written file and two
// writers never lose each other's keys. A failed write throws std::runtime_error
// naming the file and leaves the old file as it was.
//
// Nothing is cached: every call reads or writes the file.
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
// The bytes after writing `entries` in order into `content`.
std::string ApplyWrites(std::string_view content, std::span<const IniFile::Entry> entries);
}  // namespace ini_text
