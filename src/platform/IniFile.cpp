#include "platform/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/IniFileSystem.h"
#include "platform/TextEncoding.h"

namespace fs = std::filesystem;
using namespace ini_file_detail;

namespace {

constexpr std::size_t kMaxValueChars = 2047;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Compares a name as it stands in the file (GBK) with a name asked for (UTF-8),
// ignoring the case of ASCII letters.
bool NamesEqual(std::string_view gbkName, std::string_view utf8Name) {
  return SameTextIgnoringCase(GbkToUtf8(gbkName), utf8Name);
}

// Position of `c` in GBK text, stepping over double-byte characters whose trail byte
// could look like an ASCII character; npos when absent.
std::size_t FindInGbk(std::string_view text, char c) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (text[i] == c)
      return i;
    if (b >= 0x81 && b <= 0xFE)
      ++i;
  }
  return std::string_view::npos;
}

struct Line {
  std::string text;    // without its line ending
  std::string ending;  // "\r\n", "\n", "\r" or empty for a last line without one
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({std::string(content.substr(start)), ""});
      break;
    }
    std::size_t next = end + 1;
    if (content[end] == '\r' && next < content.size() && content[next] == '\n')
      ++next;
    lines.push_back({std::string(content.substr(start, end - start)),
                     std::string(content.substr(end, next - end))});
    start = next;
  }
  return lines;
}

// What one line of the file is: a section header, a key line, or anything else.
struct ParsedLine {
  enum Kind { kSection, kKey, kOther } kind = kOther;
  std::string_view name;   // section or key name, trimmed, GBK
  std::string_view value;  // raw value after "=", GBK
};

ParsedLine ParseLine(std::string_view line) {
  std::string_view text = line;
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  if (text.empty() || text.front() == ';')
    return {};
  if (text.front() == '[') {
    text.remove_prefix(1);
    const std::size_t close = FindInGbk(text, ']');
    return {ParsedLine::kSection, Trim(text.substr(0, close)), {}};
  }
  const std::size_t eq = text.find('=');  // '=' never occurs inside a GBK character
  if (eq == std::string_view::npos)
    return {};
  return {ParsedLine::kKey, Trim(text.substr(0, eq)), text.substr(eq + 1)};
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  errno = 0;
  std::FILE* file = OpenForReading(path);
  if (file == nullptr)
    return std::nullopt;
  std::string content;
  char buffer[8192];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    content.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed)
    return std::nullopt;
  return content;
}

// The raw (GBK) value of section/key, or nullopt when absent.
std::optional<std::string> FindRawValue(std::string_view content, std::string_view section,
                                        std::string_view key) {
  bool inSection = false;
  for (const Line& line : SplitLines(content)) {
    const ParsedLine parsed = ParseLine(line.text);
    if (parsed.kind == ParsedLine::kSection) {
      if (inSection)
        return std::nullopt;  // only the first section of that name counts
      inSection = NamesEqual(parsed.name, section);
    } else if (inSection && parsed.kind == ParsedLine::kKey && NamesEqual(parsed.name, key)) {
      return std::string(parsed.value);
    }
  }
  return std::nullopt;
}

// The value as the caller sees it: trimmed, unquoted, in UTF-8, at most 2,047
// characters. `reachedLimit`, when given, tells whether the value has that many
// characters or more, so that it may have been cut.
std::string CookValue(std::string_view raw, bool* reachedLimit = nullptr) {
  std::string_view value = Trim(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string text = GbkToUtf8(value);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      continue;
    if (++chars > kMaxValueChars) {
      text.resize(i);
      break;
    }
  }
  if (reachedLimit != nullptr)
    *reachedLimit = chars >= kMaxValueChars;
  return text;
}

void ApplyEntry(std::vector<Line>& lines, const std::string& newline, std::string_view section,
                std::string_view key, const std::string& value) {
  const std::string keyLine = Utf8ToGbk(key) + "=" + Utf8ToGbk(value);
  std::optional<std::size_t> header;
  std::size_t sectionEnd = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = ParseLine(lines[i].text);
    if (parsed.kind != ParsedLine::kSection)
      continue;
    if (header) {
      sectionEnd = i;
      break;
    }
    if (NamesEqual(parsed.name, section))
      header = i;
  }

  if (!header) {
    if (!lines.empty() && lines.back().ending.empty())
      lines.back().ending = newline;
    lines.push_back({"[" + Utf8ToGbk(section) + "]", newline});
    lines.push_back({keyLine, newline});
    return;
  }

  std::size_t insertAt = *header + 1;
  for (std::size_t i = *header + 1; i < sectionEnd; ++i) {
    const ParsedLine parsed = ParseLine(lines[i].text);
    if (parsed.kind == ParsedLine::kKey && NamesEqual(parsed.name, key)) {
      lines[i].text = keyLine;
      return;
    }
    if (!Trim(lines[i].text).empty())
      insertAt = i + 1;
  }
  if (lines[insertAt - 1].ending.empty())
    lines[insertAt - 1].ending = newline;
  lines.insert(lines.begin() + std::ptrdiff_t(insertAt), Line{keyLine, newline});
}

}  // namespace

namespace ini_file_detail {

std::runtime_error WriteError(const fs::path& path, const std::string& reason) {
  return std::runtime_error("Cannot write the settings file \"" + path.string() + "\": " + reason);
}

}  // namespace ini_file_detail

namespace {

std::runtime_error ReadError(const fs::path& path, const std::string& reason) {
  return std::runtime_error("Cannot read the settings file \"" + path.string() + "\": " + reason);
}

// Why the last attempt to open a file failed, in the C library's words.
std::string LastOpenError() {
  return errno != 0 ? std::strerror(errno) : "the file cannot be opened";
}

}  // namespace

namespace ini_file_detail {

constexpr int kMaxLinkHops = 40;

// Where a write of `path` lands: the file that a symbolic link (or a chain of them)
// names, so that the link stays a link and its target is replaced.
fs::path WriteTarget(const fs::path& path) {
  fs::path target = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec)))
      return target;
    const fs::path link = fs::read_symlink(target, ec);
    if (ec)
      throw WriteError(path, ec.message());
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  throw WriteError(path, std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

fs::path FolderOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// 16 hexadecimal digits, fresh for every temporary file: from one generator for the
// process, seeded by the system's random source, the clock and the process. Not one
// per thread: a thread-local generator's 2.5 KB would sit in the static thread-local
// block of every thread, one more page of memory for each of the request server's
// connection threads, most of which wait idle and never save anything.
std::string RandomSuffix() {
  static std::mutex mutex;
  static std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{
        device(),
        device(),
        static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
        ProcessId(),
    };
    return std::mt19937_64(seed);
  }();
  std::uint64_t value = 0;
  {
    std::lock_guard lock(mutex);
    value = engine();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (char& digit : text) {
    digit = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

TTemporary CreateTemporary(const fs::path& path, const fs::path& target) {
  TTemporary temporary;
  for (int attempt = 0; attempt < 100 && temporary.fd < 0; ++attempt) {
    temporary.path = target;
    temporary.path += kTemporaryTag + RandomSuffix();
    temporary.fd = CreateExclusive(temporary.path);
    if (temporary.fd < 0 && errno != EEXIST)
      break;
  }
  if (temporary.fd < 0)
    throw WriteError(path, std::strerror(errno));
  return temporary;
}

}  // namespace ini_file_detail

namespace {

bool IsHexDigit(fs::path::value_type c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool IsDigit(fs::path::value_type c) {
  return c >= '0' && c <= '9';
}

// Whether `name` is a temporary file of a write of `base`: `base`.tmp- followed by
// 16 hexadecimal digits, or, as older versions named them, by a process id, "-" and a
// count.
bool IsTemporaryOf(const fs::path::string_type& name, const fs::path& base) {
  fs::path prefixPath = base;
  prefixPath += kTemporaryTag;
  const fs::path::string_type& prefix = prefixPath.native();
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  const fs::path::string_type rest = name.substr(prefix.size());
  if (rest.size() == 16 && std::all_of(rest.begin(), rest.end(), IsHexDigit))
    return true;
  const std::size_t dash = rest.find('-');
  return dash != fs::path::string_type::npos && dash > 0 && dash + 1 < rest.size() &&
         std::all_of(rest.begin(), rest.begin() + std::ptrdiff_t(dash), IsDigit) &&
         std::all_of(rest.begin() + std::ptrdiff_t(dash + 1), rest.end(), IsDigit);
}

std::mutex& FileLock(const fs::path& path) {
  static std::mutex registryLock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(path, ec);
  if (ec)
    key = fs::absolute(path, ec);
  std::lock_guard guard(registryLock);
  auto& lock = locks[key.string()];
  if (!lock)
    lock = std::make_unique<std::mutex>();
  return *lock;
}

}  // namespace

std::optional<std::string> ini_text::FindValue(std::string_view content, std::string_view section,
                                               std::string_view key) {
  const std::optional<std::string> raw = FindRawValue(content, section, key);
  if (!raw)
    return std::nullopt;
  return CookValue(*raw);
}

std::optional<std::string> ini_text::FindWholeValue(std::string_view content,
                                                    std::string_view section,
                                                    std::string_view key) {
  const std::optional<std::string> raw = FindRawValue(content, section, key);
  if (!raw)
    return std::nullopt;
  bool reachedLimit = false;
  std::string value = CookValue(*raw, &reachedLimit);
  if (reachedLimit)
    throw TIniValueTooLong(std::string(key));
  return value;
}

std::vector<std::pair<std::string, std::string>> ini_text::SectionEntries(
    std::string_view content, std::string_view section) {
  std::vector<std::pair<std::string, std::string>> entries;
  bool inSection = false;
  for (const Line& line : SplitLines(content)) {
    const ParsedLine parsed = ParseLine(line.text);
    if (parsed.kind == ParsedLine::kSection) {
      if (inSection)
        break;  // only the first section of that name counts
      inSection = NamesEqual(parsed.name, section);
    } else if (inSection && parsed.kind == ParsedLine::kKey) {
      std::string key = GbkToUtf8(parsed.name);
      const bool seen = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return SameTextIgnoringCase(entry.first, key);
      });
      if (!seen)
        entries.emplace_back(std::move(key), CookValue(parsed.value));
    }
  }
  return entries;
}

std::vector<std::string> ini_text::SectionNames(std::string_view content) {
  std::vector<std::string> names;
  for (const Line& line : SplitLines(content)) {
    const ParsedLine parsed = ParseLine(line.text);
    if (parsed.kind != ParsedLine::kSection)
      continue;
    std::string name = GbkToUtf8(parsed.name);
    const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
      return SameTextIgnoringCase(other, name);
    });
    if (!seen)
      names.push_back(std::move(name));
  }
  return names;
}

std::string ini_text::ApplyWrites(std::string_view content,
                                  std::span<const IniFile::Entry> entries) {
  const std::string newline =
      content.empty() || content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<Line> lines = SplitLines(content);
  for (const IniFile::Entry& entry : entries)
    ApplyEntry(lines, newline, entry.section, entry.key, entry.value);
  std::string updated;
  updated.reserve(content.size() + 64);
  for (const Line& line : lines)
    updated += line.text + line.ending;
  return updated;
}

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string_view digits = text.substr(2);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc() || end != digits.data() + digits.size())
      return std::nullopt;
    return static_cast<std::int32_t>(value);  // the bit pattern, as "0xFFFFFFFF" is -1
  }
  if (!text.empty() && text[0] == '+')
    text.remove_prefix(1);
  if (text.empty() || text[0] == '+')
    return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

IniFile::IniFile(fs::path path) : path_(std::move(path)) {}

namespace {

// The value of section/key in the file `path` as `find` reads it from the file's
// bytes, or `defaultValue` when the file or the key is missing.
template <typename TFind>
std::string ReadValue(const fs::path& path, std::string_view section, std::string_view key,
                      std::string_view defaultValue, TFind find) {
  const std::optional<std::string> content = ReadWholeFile(path);
  std::optional<std::string> value;
  if (content)
    value = find(*content, section, key);
  return value ? std::move(*value) : std::string(defaultValue);
}

}  // namespace

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  return ReadValue(path_, section, key, defaultValue, ini_text::FindValue);
}

std::string IniFile::ReadWholeString(std::string_view section, std::string_view key,
                                     std::string_view defaultValue) const {
  return ReadValue(path_, section, key, defaultValue, ini_text::FindWholeValue);
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSection(
    std::string_view section) const {
  const std::optional<std::string> content = ReadWholeFile(path_);
  return content ? ini_text::SectionEntries(*content, section)
                 : std::vector<std::pair<std::string, std::string>>();
}

std::vector<std::string> IniFile::SectionNames() const {
  const std::optional<std::string> content = ReadWholeFile(path_);
  return content ? ini_text::SectionNames(*content) : std::vector<std::string>();
}

void IniFile::CheckReadable() const {
  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw ReadError(path_, ec.message());
  if (!fs::exists(status))
    return;  // a missing file reads as defaults
  if (!fs::is_regular_file(status))
    throw ReadError(path_, "not a regular file");
  if (!ReadWholeFile(path_))
    throw ReadError(path_, LastOpenError());
}

void IniFile::CheckWritable() const {
  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  if (!fs::exists(status))
    return;  // created by the first write, where the folder allows it
  // The refusals of a write, without writing.
  if (!fs::is_regular_file(status))
    throw WriteError(path_, "not a regular file");
  constexpr fs::perms kWriteBits =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  if ((status.permissions() & kWriteBits) == fs::perms::none)
    throw WriteError(path_, "the file is read-only");
  // Opened for writing without changing a byte.
  errno = 0;
  std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
  if (!file.is_open())
    throw WriteError(path_, LastOpenError());
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
  const std::optional<std::string> content = ReadWholeFile(path_);
  if (!content)
    return defaultValue;
  const std::optional<std::string> value = ini_text::FindValue(*content, section, key);
  if (!value)
    return defaultValue;
  return ParseIniInteger(*value).value_or(defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const Entry entry{section, key, std::string(value)};
  Write(std::span(&entry, 1));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, IntegerText(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, BoolText(value));
}

void IniFile::Write(std::span<const Entry> entries) {
  std::lock_guard guard(FileLock(path_));
  std::string content;
  std::error_code ec;
  if (fs::exists(path_, ec)) {
    std::optional<std::string> current = ReadWholeFile(path_);
    if (!current)
      throw WriteError(path_, "the file cannot be read");
    content = std::move(*current);
  }
  ReplaceSettingsFile(path_, ini_text::ApplyWrites(content, entries));
}

std::size_t RemoveStaleTemporaries(const fs::path& settingsFile) {
  std::lock_guard guard(FileLock(settingsFile));
  // Beside the file itself and, for a link, beside the file it names, where the
  // temporaries of its writes are made.
  std::set<std::pair<fs::path, fs::path>> places = {
      {FolderOf(settingsFile), settingsFile.filename()}};
  try {
    const fs::path target = WriteTarget(settingsFile);
    places.insert({FolderOf(target), target.filename()});
  } catch (const std::runtime_error&) {
    // A broken chain of links: only the place beside the name given.
  }
  std::size_t removed = 0;
  for (const auto& [folder, base] : places) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entryEc;
      if (!IsTemporaryOf(it->path().filename().native(), base) ||
          fs::is_directory(it->symlink_status(entryEc)))
        continue;
      if (fs::remove(it->path(), entryEc))
        ++removed;
    }
  }
  return removed;
}
