/*
 * Reads a run folder's Option.ini once into memory and holds it against the table of settings,
 * gathering two lists in a TOptionCheck: the settings in effect and the findings. CheckOptionFile
 * makes a TChecker for one run. Its ReadFile must come first, since the encoding, name, value and
 * server checks work on the bytes it keeps. The [Fias] check and the card counter check go
 * further, to the settings loader and the local database. ExitStatus, OptionFindingLine and
 * PrintOptionCheck then turn the finished result into a status, a line or a full report without
 * looking at the file again.
 */
#include "app/OptionCheckUnit.h"

#include <soci/session.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "config/FiasOptionUnit.h"
#include "config/OptionUnit.h"
#include "config/SettingTable.h"
#include "database/DatabaseSession.h"
#include "database/DoorlockRecordManagerUnit.h"
#include "platform/AsciiText.h"
#include "platform/FileOpen.h"
#include "platform/IniFile.h"
#include "platform/SharedLibrary.h"
#include "platform/TextEncoding.h"
#include "server/AddressFilter.h"

namespace {

using Level = TOptionFindingLevel;

// The command that turns a UTF-8 Option.ini into GBK, for the file's own name.
constexpr std::string_view kIconv =
    "iconv -f UTF-8 -t GBK Option.ini > Option.ini.gbk && mv Option.ini.gbk Option.ini";

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
  return lower;
}

// Letters to change, add or remove to make one name the other, letter case aside.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Both names are compared byte by byte after lowering, so a character of several bytes can cost
  // more than one step.
  const std::string x = Lower(a), y = Lower(b);
  // One row of the distance table is enough: after round i, row[j] is the cost of turning the
  // first i bytes of x into the first j of y. "prot" against "port" ends at 2, since two swapped
  // letters count as two changes.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // Keeps the previous round's value for j - 1, which the inner loop has already overwritten by
    // the time it is needed for a change of letter.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// The candidate nearest to `name`, when it is near enough to be a slip of the hand.
std::optional<std::string> Nearest(std::string_view name, const std::vector<std::string>& known) {
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (const std::string& candidate : known) {
    const std::size_t distance = EditDistance(name, candidate);
    // A strict comparison, so of several candidates at the same distance the first in the list
    // wins.
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // A third of the name's length may differ, but at least 2 and at most 10: a name of 4 bytes
  // allows 2, one of 12 allows 4, one of 30 or more allows 10.
  const std::size_t allowed = std::max<std::size_t>(2, std::min(name.size(), std::size_t(30)) / 3);
  if (best && bestDistance <= allowed)
    return best;
  return std::nullopt;
}

// The table writes the numbered encoder sections as one pattern. A message needs a name that can
// be typed into the file, so Encoder2 stands as the example.
std::string SectionShown(std::string_view pattern) {
  return pattern == "EncoderN" ? "Encoder2" : std::string(pattern);
}

// Takes the length of each sequence from its lead byte, then wants continuation bytes (10xxxxxx)
// for the rest. Plain ASCII and empty text pass too, so a true result hints at UTF-8 only once
// HasNonAscii has found something.
bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    // 0x80 to 0xBF cannot begin a character, 0xC0 and 0xC1 would only encode ASCII the long way,
    // and leads above 0xF4 lie beyond the last Unicode code point.
    if (b < 0x80)
      length = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      length = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      length = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      length = 4;
    else
      return false;
    // Must precede the loop below, which reads up to length - 1 bytes past i. A character cut off
    // at the end of the text makes it invalid.
    if (i + length > bytes.size())
      return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
        return false;
    i += length;
  }
  return true;
}

bool HasNonAscii(std::string_view bytes) {
  // The cast matters where char is signed: there a byte such as 0xC4 is negative and would never
  // compare as 0x80 or more.
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The first line holding a byte beyond ASCII, with its number (from 1).
std::pair<std::size_t, std::string> FirstNonAsciiLine(std::string_view bytes) {
  std::size_t number = 1, start = 0;
  for (;;) {
    const std::size_t end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // The second condition ends the search at the last line, which is returned even when it is
    // plain ASCII. CheckEncoding calls this only after HasNonAscii has found a byte, so there the
    // line does hold one.
    if (HasNonAscii(line) || end == std::string_view::npos)
      return {number, std::string(line)};
    start = end + 1;
    ++number;
  }
}

// Serves a single run: it writes into the caller's TOptionCheck by reference, and content_ grows
// by appending, so a second Run on the same object would read the file in twice.
class TChecker {
 public:
  TChecker(const std::filesystem::path& folder, TOptionCheck& check)
      : folder_(folder), check_(check) {}

  void Run(TOptionCheckDepth depth) {
    check_.File = folder_ / "Option.ini";
    // A file that exists but cannot be read ends the run with that one finding. A missing file
    // does not: content_ stays empty and the checks go on, so the defaults are still listed and
    // judged.
    if (!ReadFile())
      return;
    CheckEncoding();
    ListSettings();
    CheckNames();
    CheckValues();
    CheckServer();
    CheckFias();
    if (depth == TOptionCheckDepth::WithDatabase)
      CheckCounter();
  }

 private:
  // The level and stopsStart are separate facts: the finding about UTF-8 is an error, yet leaves
  // stopsStart false.
  void Add(Level level, std::string text, bool stopsStart = false) {
    check_.Findings.push_back({level, std::move(text), stopsStart});
  }

  // Looks in the bytes already read, not on the disk. Callers take an empty result as "not in the
  // file", which differs from a key written with an empty value.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const {
    return ini_text::FindValue(content_, section, key);
  }

  bool ReadFile() {
    std::error_code error;
    // symlink_status does not follow a link, so a link whose target is gone counts as a file that
    // is there and goes on to the reading test, instead of passing for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(check_.File, error)))
      return true;  // every setting takes its default
    check_.FileFound = true;
    try {
      IniFile(check_.File).CheckReadable();
    } catch (const std::runtime_error& e) {
      Add(Level::Error, e.what(), true);
      return false;
    }
    // Binary mode keeps the bytes as they are, line ends included; the encoding check compares
    // them exactly.
    std::FILE* file = OpenFile(check_.File, "rb");
    if (file == nullptr) {
      Add(Level::Error, "Cannot read the settings file " + Quoted(PathText(check_.File)), true);
      return false;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      content_.append(buffer, got);
    std::fclose(file);
    return true;
  }

  // Option.ini is GBK. A file saved as UTF-8 reads as other characters, without an error
  // anywhere else: its Chinese room numbers are rooms nobody asks for.
  void CheckEncoding() {
    // ASCII bytes are the same in GBK and UTF-8, so such a file needs no verdict.
    if (!HasNonAscii(content_))
      return;
    const std::string asGbk = GbkToUtf8(content_);
    const auto [number, line] = FirstNonAsciiLine(content_);
    // Text really written in GBK seldom forms valid UTF-8: C4 E3 is one GBK character, but in
    // UTF-8 C4 needs a continuation byte after it and E3 is none. The other way round, UTF-8's E4
    // B8 AD is split by GBK into the pair E4 B8 and a stray AD.
    if (IsValidUtf8(content_) && asGbk != content_) {
      Add(Level::Error, "saved as UTF-8; save it as GBK: line " + std::to_string(number) + " is " +
                            Quoted(line) + " in UTF-8, but the program reads it as " +
                            Quoted(GbkToUtf8(line)) +
                            ". Convert it in the data folder with: " + std::string(kIconv));
      return;
    }
    // A round trip finds the bad bytes: what was read as "?" goes back as a plain question mark
    // and no longer equals the original.
    if (Utf8ToGbk(asGbk) != content_)
      Add(Level::Warning, "bytes that are not GBK, read as \"?\": line " + std::to_string(number) +
                              " reads " + Quoted(GbkToUtf8(line)));
  }

  // Works in two passes. Settings with a fixed name come in the table's order, present in the file
  // or not; the numbered encoder sections and [FiasRooms] come from the file, since the table
  // cannot tell which entries exist.
  void ListSettings() {
    for (const TSetting& setting : SettingTable()) {
      // A pattern has no single name to look up and so no one default to show.
      if (setting.Section == "EncoderN" || setting.Key == "*")
        continue;
      const std::optional<std::string> value = Value(setting.Section, setting.Key);
      Show(std::string(setting.Section), setting, value);
    }
    for (const std::string& section : ini_text::SectionNames(content_)) {
      const bool listed =
          SettingSectionMatches("FiasRooms", section) || SettingSectionMatches("EncoderN", section);
      if (!listed)
        continue;
      for (const auto& [key, value] : ini_text::SectionEntries(content_, section))
        if (FindSetting(section, key) != nullptr)
          check_.Settings.push_back({section, key, value, true});
    }
  }

  void Show(std::string section, const TSetting& setting, const std::optional<std::string>& value) {
    std::string shown = value.value_or(std::string(setting.Default));
    // Replaced before it is stored, so the result holds no text of the secret, only whether the
    // file sets it.
    if (setting.Type == TSettingType::Secret)
      shown = value ? "<not shown>" : "<the default>";
    check_.Settings.push_back(
        {std::move(section), std::string(setting.Key), std::move(shown), value.has_value()});
  }

  void CheckNames() {
    // The section names to suggest from, each once, in the form a user would type.
    std::vector<std::string> sections;
    for (const TSetting& setting : SettingTable())
      if (std::find(sections.begin(), sections.end(), SectionShown(setting.Section)) ==
          sections.end())
        sections.push_back(SectionShown(setting.Section));
    for (const std::string& section : ini_text::SectionNames(content_)) {
      const bool known =
          std::any_of(SettingTable().begin(), SettingTable().end(),
                      [&](const TSetting& s) { return SettingSectionMatches(s.Section, section); });
      if (!known) {
        const std::optional<std::string> nearest = Nearest(section, sections);
        Add(Level::Warning, "[" + section + "]: no such section, ignored" +
                                (nearest ? "; did you mean [" + *nearest + "]?" : ""));
        // An unknown section gets one finding; its keys are not reported one by one on top of it.
        continue;
      }
      if (SettingSectionMatches("FiasRooms", section))
        continue;
      for (const auto& entry : ini_text::SectionEntries(content_, section))
        CheckKeyName(section, entry.first);
    }
  }

  // Collects this section's keys for a suggestion while looking for the same key in other
  // sections. An exact name elsewhere wins over a similar name here, and the first such section in
  // the table is the one named.
  void CheckKeyName(const std::string& section, const std::string& key) {
    if (FindSetting(section, key) != nullptr)
      return;
    std::vector<std::string> keys;
    for (const TSetting& setting : SettingTable()) {
      if (SettingSectionMatches(setting.Section, section))
        keys.emplace_back(setting.Key);
      else if (SameTextIgnoringCase(setting.Key, key) && setting.Key != "*") {
        Add(Level::Warning, "[" + section + "] " + key + ": not read in this section, ignored; " +
                                "it belongs in [" + SectionShown(setting.Section) + "]");
        return;
      }
    }
    const std::optional<std::string> nearest = Nearest(key, keys);
    Add(Level::Warning, "[" + section + "] " + key + ": no such key, ignored" +
                            (nearest ? "; did you mean " + *nearest + "?" : ""));
  }

  // The keys whose loader does not check them itself.
  void CheckValues() {
    for (const TSetting& setting : SettingTable()) {
      // Findings for loader-checked keys come from CheckServer and CheckFias or the loader itself,
      // and "*" is no key to look up.
      if (setting.CheckedByLoader || setting.Key == "*")
        continue;
      const std::optional<std::string> value = Value(setting.Section, setting.Key);
      if (!value)
        continue;
      const std::string name = "[" + std::string(setting.Section) + "] " +
                               std::string(setting.Key) + "=" + *value + ": ";
      switch (setting.Type) {
        case TSettingType::Integer:
          CheckInteger(setting, name, *value);
          break;
        case TSettingType::Boolean:
          // Compares the text itself, so a number such as 2 is reported too, as read as 1. Text
          // that ParseIniInteger gives no number for is reported as the default.
          if (*value != "0" && *value != "1")
            Add(Level::Warning, name + "not 0 or 1; read as " +
                                    (ParseIniInteger(*value)
                                         ? std::string(*ParseIniInteger(*value) != 0 ? "1" : "0")
                                         : "the default " + std::string(setting.Default)));
          break;
        case TSettingType::PortName:
          if (TOption::PortIndexOf(*value) < 0)
            Add(Level::Warning,
                name + "not one of COM1 to COM8 (upper case): the encoder's port will not open");
          break;
        default:
          break;
      }
    }
  }

  void CheckInteger(const TSetting& setting, const std::string& name, const std::string& value) {
    const std::optional<std::int32_t> number = ParseIniInteger(value);
    if (!number) {
      Add(Level::Warning,
          name + "not a number; the program takes the default " + std::string(setting.Default));
      return;
    }
    // Low and High both 0 mean that the table sets no range, so any number passes.
    const bool ranged = setting.Low != 0 || setting.High != 0;
    if (ranged && (*number < setting.Low || *number > setting.High)) {
      const std::string range = SettingRangeText(setting);
      // Refused separates a value that keeps the program from starting, an error, from one that is
      // merely out of range, a warning.
      if (setting.Refused)
        Add(Level::Error, name + "outside " + range + ": the program does not start on it", true);
      else
        Add(Level::Warning, name + "outside " + range);
    }
  }

  // The final warning needs both values, so each error returns at once: without a sound address
  // and filter there is nothing to combine.
  void CheckServer() {
    std::string listen, allowed;
    // The pairs hold pointers to the two locals, so the loop fills both by one path and names the
    // key in its error.
    for (auto [key, field] : {std::pair{"ListenAddress", &listen}, {"AllowedClients", &allowed}}) {
      try {
        *field = ini_text::FindWholeValue(content_, "Server", key).value_or("");
      } catch (const TIniValueTooLong&) {
        Add(Level::Error,
            std::string("[Server] ") + key +
                ": 2047 characters or more, as many as the settings reader takes; may be cut",
            true);
        return;
      }
    }
    std::optional<asio::ip::address> address;
    // An empty ListenAddress is not an error and is never parsed; address then stays unset, which
    // below counts as listening beyond loopback.
    if (!listen.empty() && !(address = ParseIpAddress(listen))) {
      Add(Level::Error, "[Server] ListenAddress=" + listen + ": not an IP address to listen on",
          true);
      return;
    }
    TAddressFilter filter;
    try {
      filter = TAddressFilter::Parse(allowed);
    } catch (const std::invalid_argument& e) {
      Add(Level::Error, std::string("[Server] AllowedClients: ") + e.what(), true);
      return;
    }
    const bool loopbackOnly = address && address->is_loopback();
    // A filter that admits both the lowest and the highest IPv4 address is also counted as open to
    // everyone, even if it does not say so through AllowsEveryone.
    const bool everyone =
        filter.AllowsEveryone() || (filter.Allows(std::string_view("0.0.0.0")) &&
                                    filter.Allows(std::string_view("255.255.255.255")));
    if (!loopbackOnly && everyone) {
      // Used as text for the message only, as written in the file; it is not checked here.
      const std::string port =
          Value("SysOption", "DoorlockPortNo").value_or(std::string(FindPortDefault()));
      Add(Level::Warning, "[Server] AllowedClients admits everyone, and the server listens on " +
                              (listen.empty() ? std::string("every local address") : listen) +
                              ": anyone who reaches port " + port +
                              " may issue, read and erase cards. List the PMS's addresses, e.g. "
                              "AllowedClients=192.168.1.20, or listen on ListenAddress=127.0.0.1");
    }
  }

  // The table must keep its DoorlockPortNo entry under [SysOption]: the pointer found is used
  // without a null test.
  static std::string_view FindPortDefault() {
    return FindSetting("SysOption", "DoorlockPortNo")->Default;
  }

  // [Fias] through its own loader, which the start-up runs: its words name the key.
  void CheckFias() {
    try {
      // Called for its exceptions alone; the loaded options are dropped. It is given the path, not
      // content_, and since the first exception ends it, one run reports at most one [Fias] error.
      LoadFiasOption(check_.File);
    } catch (const std::exception& e) {
      Add(Level::Error, e.what(), true);
    }
  }

  // A counter behind the newest issue record would hand out again the numbers of cards
  // that guests hold (an Option.ini written anew, or put back from a copy).
  void CheckCounter() {
    const std::string connection = DatabaseConnectionFor(folder_, check_.File);
    try {
      // A trial opening whose session is not kept, so that an unreachable database becomes a
      // warning before the record manager is given the same connection.
      OpenDatabaseSession(connection);
    } catch (const std::exception& e) {
      Add(Level::Warning, std::string("the local database cannot be opened (") + e.what() +
                              "): card operations go on without it");
      return;
    }
    TDoorlockRecordManager records(connection);
    const std::optional<std::int64_t> newest = records.NewestIssuedCardNo();
    // A missing key and one that is not a number both count as 1. The wider type matches the card
    // numbers from the database.
    const std::int64_t counter =
        ParseIniInteger(Value("DoorlockOption", "CurrentCardNo").value_or("1")).value_or(1);
    // A counter equal to the newest card is not behind: with 8 as the newest, 5 is reported and 8
    // is not. Without any issue record there is nothing to compare.
    if (newest && counter < *newest)
      Add(Level::Warning,
          "[DoorlockOption] CurrentCardNo=" + std::to_string(counter) +
              (Value("DoorlockOption", "CurrentCardNo") ? "" : " (missing: the default)") +
              " is behind the newest issued card " + std::to_string(*newest) +
              " in the local database: it would hand out cards' numbers again. The next start "
              "moves it to " +
              std::to_string(*newest) + "; set CurrentCardNo=" + std::to_string(*newest) +
              " or more to keep it so");
  }

  const std::filesystem::path folder_;
  // Owned by the caller, and must outlive the checker.
  TOptionCheck& check_;
  // The file's raw bytes, not converted to UTF-8; filled by ReadFile and only read afterwards.
  // Empty when there is no file.
  std::string content_;
};

}  // namespace

int TOptionCheck::ExitStatus() const {
  const auto has = [&](Level level) {
    return std::any_of(Findings.begin(), Findings.end(),
                       [&](const TOptionFinding& f) { return f.Level == level; });
  };
  // Errors are tested first because the status numbers do not rise with severity: one error among
  // three warnings must give 1, not 2.
  if (has(Level::Error))
    return kOptionCheckErrors;
  return has(Level::Warning) ? kOptionCheckWarnings : kOptionCheckClean;
}

TOptionCheck CheckOptionFile(const std::filesystem::path& folder, TOptionCheckDepth depth) {
  TOptionCheck check;
  TChecker(folder, check).Run(depth);
  return check;
}

std::string OptionFindingLine(const TOptionFinding& finding) {
  return std::string("Option.ini: ") + (finding.Level == Level::Error ? "error: " : "warning: ") +
         finding.Text;
}

void PrintOptionCheck(const TOptionCheck& check, std::ostream& out, std::ostream& err) {
  out << "; " << PathText(check.File.lexically_normal())
      << (check.FileFound ? "" : " (no such file: every setting takes its default)") << "\n";
  // Tracks the last heading written. A new one comes when the section name changes, so entries of
  // a section must stand together in Settings to share one heading.
  std::string section;
  for (const TSettingInEffect& setting : check.Settings) {
    if (setting.Section != section) {
      section = setting.Section;
      out << "[" << section << "]\n";
    }
    out << setting.Key << "=" << setting.Value << (setting.FromFile ? "  ; file" : "  ; default")
        << "\n";
  }
  std::size_t errors = 0, warnings = 0;
  for (const TOptionFinding& finding : check.Findings) {
    err << OptionFindingLine(finding) << "\n";
    // The conditional picks the counter itself, so the increment lands on either errors or
    // warnings.
    ++(finding.Level == Level::Error ? errors : warnings);
  }
  err << "Option.ini: " << errors << (errors == 1 ? " error, " : " errors, ") << warnings
      << (warnings == 1 ? " warning" : " warnings") << "\n";
}
