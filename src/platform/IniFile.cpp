#include "platform/IniFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TextEncoding.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxValueChars = 2047;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Compares a name as it stands in the file (GBK) with a name asked for (UTF-8),
// ignoring the case of ASCII letters.
bool NamesEqual(std::string_view gbkName, std::string_view utf8Name) {
  const std::string name = GbkToUtf8(gbkName);
  if (name.size() != utf8Name.size())
    return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (AsciiLower(name[i]) != AsciiLower(utf8Name[i]))
      return false;
  return true;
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
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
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
// characters.
std::string CookValue(std::string_view raw) {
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

std::runtime_error WriteError(const fs::path& path, const std::string& reason) {
  return std::runtime_error("Cannot write the settings file \"" + path.string() + "\": " + reason);
}

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return int(getpid());
#endif
}

// Replaces `path` by a file holding `content`: written to a temporary file in the
// same folder, flushed to the disk, then renamed over the old file.
void ReplaceFile(const fs::path& path, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(ProcessId()) + "-" + std::to_string(++counter);

#ifdef _WIN32
  // By its wide name, so that any folder name works; created new, as "wbx" does.
  std::FILE* file = nullptr;
  const int fd =
      _wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd >= 0 && (file = _fdopen(fd, "wb")) == nullptr)
    _close(fd);
#else
  std::FILE* file = std::fopen(temp.string().c_str(), "wbx");
#endif
  if (!file)
    throw WriteError(path, std::strerror(errno));
  bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
            std::fflush(file) == 0;
  int error = ok ? 0 : errno;
#ifdef _WIN32
  if (ok && _commit(_fileno(file)) != 0)
    ok = false, error = errno;
#else
  if (ok && fsync(fileno(file)) != 0)
    ok = false, error = errno;
#endif
  if (std::fclose(file) != 0 && ok)
    ok = false, error = errno;
  std::error_code ec;
  if (!ok) {
    fs::remove(temp, ec);
    throw WriteError(path, std::strerror(error ? error : EIO));
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw WriteError(path, ec.message());
  }
#ifndef _WIN32
  // Make the rename itself durable.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
#endif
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

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  const std::optional<std::string> content = ReadWholeFile(path_);
  std::optional<std::string> value;
  if (content)
    value = ini_text::FindValue(*content, section, key);
  return value ? std::move(*value) : std::string(defaultValue);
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
  ReplaceFile(path_, ini_text::ApplyWrites(content, entries));
}
