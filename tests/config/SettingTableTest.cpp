#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/SettingTable.h"
#include "platform/IniFile.h"
#include "platform/TextEncoding.h"
#include "support/BuildFiles.h"
#include "support/Pattern.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSources = BuildFiles::kSourceFolder;

// With DOORLOCK_WRITE_REFERENCE=1 the tests below write the example and the reference
// into the sources from the table, instead of comparing them (after a new key).
bool Rewrite() {
  const char* value = std::getenv("DOORLOCK_WRITE_REFERENCE");
  return value != nullptr && std::string(value) == "1";
}

constexpr char kRewriteHint[] =
    "made from config/SettingTable.cpp; after a change of the table run this test with "
    "DOORLOCK_WRITE_REFERENCE=1 to write it again";

struct KeyRead {
  std::string file;
  std::string section;  // empty: any section
  std::string key;
};

// Every read of an Option.ini key in the units of src/: the calls of the settings
// readers with the key written out, their section a literal or a constant of the file.
std::vector<KeyRead> KeyReadsInSources() {
  std::vector<KeyRead> reads;
  for (const auto& entry : fs::recursive_directory_iterator(kSources / "src")) {
    if (entry.path().extension() != ".cpp")
      continue;
    const std::string text = ReadBytes(entry.path());
    if (text.find("platform/IniFile.h") == std::string::npos)
      continue;
    const std::string file = fs::relative(entry.path(), kSources).generic_string();
    std::map<std::string, std::string> constants;
    for (const Groups& g :
         SearchEvery(text, R"re(constexpr (?:std::string_view|char) (k\w+)(?:\[\])? = "(\w+)";)re"))
      constants[g[1]] = g[2];
    const auto section = [&](const std::string& named) -> std::string {
      if (named.starts_with("\""))
        return named.substr(1, named.size() - 2);
      if (named == "section")
        return "Encoder2";  // the further encoders' sections, read in a loop
      const auto found = constants.find(named);
      return found == constants.end() ? "?" + named : found->second;
    };
    for (
        const Groups& g : SearchEvery(
            text,
            R"re(\b(?:ReadString|ReadInteger|ReadBool|ReadWholeString|FindValue|)re"
            R"re(FindWholeValue|Value|Integer)\((?:(?!k[A-Z])\w+, )?(k\w+|section|"\w+"), "(\w+)")re"))
      reads.push_back({file, section(g[1]), g[2]});
    // The reader of [Opera], which names only the key; a secret is kept as its hash.
    if (constants.contains("kOpera"))
      for (const Groups& g : SearchEvery(text, R"re(\breader\.(Text|Integer|Secret)\("(\w+)")re")) {
        reads.push_back({file, "Opera", g[2]});
        if (g[1] == "Secret")
          reads.push_back({file, "Opera", g[2] + "Hash"});
      }
    // The time-of-day reader of [Fias].
    for (const Groups& g : SearchEvery(text, R"re(\bReadClock\(\w+, "(\w+)")re"))
      reads.push_back({file, "Fias", g[1]});
    // Keys read in a loop over name and field pairs.
    for (const Groups& g : SearchEvery(text, R"re(std::pair\{"(\w+)", &)re"))
      reads.push_back({file, "", g[1]});
  }
  return reads;
}

TEST(SettingTable, HoldsEveryKeyTheProgramsRead) {
  const std::vector<KeyRead> reads = KeyReadsInSources();
  // The readers of SysOption, Option, FIAS, the database and the encoder at the least:
  // fewer means the patterns above no longer find the reads.
  ASSERT_GE(reads.size(), 45u);
  std::set<std::string> sections;
  for (const KeyRead& read : reads) {
    sections.insert(read.section);
    if (read.section.empty()) {
      const bool anywhere = std::any_of(SettingTable().begin(), SettingTable().end(),
                                        [&](const TSetting& s) { return s.Key == read.key; });
      EXPECT_TRUE(anywhere) << read.file << " reads " << read.key << ", which the table lacks";
      continue;
    }
    EXPECT_FALSE(read.section.starts_with("?"))
        << read.file << " reads " << read.key << " of a section this test cannot name";
    EXPECT_NE(FindSetting(read.section, read.key), nullptr)
        << read.file << " reads [" << read.section << "] " << read.key
        << ", which config/SettingTable.cpp lacks";
  }
  for (const char* section :
       {"SysOption", "DoorlockOption", "Server", "Log", "Database", "Encoder", "Fias"})
    EXPECT_TRUE(sections.contains(section)) << "no read of [" << section << "] found";
}

TEST(SettingTable, EachEntryIsWhole) {
  std::set<std::string> seen;
  for (const TSetting& s : SettingTable()) {
    const std::string name = "[" + std::string(s.Section) + "] " + std::string(s.Key);
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    EXPECT_FALSE(s.Meaning.empty()) << name;
    for (const char c : s.Meaning)
      EXPECT_LT(static_cast<unsigned char>(c), 0x80) << name << ": the example file is ASCII";
    if (s.Type == TSettingType::Integer && !s.Default.empty() && (s.Low != 0 || s.High != 0)) {
      const std::optional<std::int32_t> value = ParseIniInteger(s.Default);
      ASSERT_TRUE(value) << name;
      EXPECT_TRUE(*value >= s.Low && *value <= s.High) << name << ": default out of range";
    }
    if (s.Type == TSettingType::Choice) {
      EXPECT_NE(("|" + std::string(s.Choices) + "|").find("|" + std::string(s.Default) + "|"),
                std::string::npos)
          << name;
    }
  }
}

TEST(SettingTable, FindsSectionsAndKeysAsTheFileReaderDoes) {
  EXPECT_NE(FindSetting("server", "allowedclients"), nullptr);
  EXPECT_NE(FindSetting("Encoder12", "PortName"), nullptr);
  EXPECT_EQ(FindSetting("Encoder1", "PortName"), nullptr);
  EXPECT_EQ(FindSetting("Encoder02", "PortName"), nullptr);
  EXPECT_NE(FindSetting("FiasRooms", "贵宾1"), nullptr);
  EXPECT_EQ(FindSetting("Server", "AlowedClients"), nullptr);
}

// The example is read as a settings file: every line a comment or a section, so that a
// copy of it as Option.ini changes nothing.
TEST(SettingTable, TheExampleSetsNothing) {
  TempDir dir;
  WriteBytes(dir / "Option.ini", OptionIniExample());
  const IniFile ini(dir / "Option.ini");
  for (const std::string& section : ini.SectionNames())
    EXPECT_TRUE(ini.ReadSection(section).empty()) << section;
  EXPECT_NE(OptionIniExample().find(";DoorlockPortNo=8886\n"), std::string::npos);
  EXPECT_NE(OptionIniExample().find("\n[Encoder2]\n"), std::string::npos);
}

void ExpectSameAsSource(const fs::path& file, const std::string& before, const std::string& made,
                        const std::string& after) {
  const std::string text = ReadBytes(kSources / file);
  const std::size_t start = before.empty() ? 0 : text.find(before);
  ASSERT_NE(start, std::string::npos) << file << " lacks " << before;
  const std::size_t from = start + before.size();
  const std::size_t end = after.empty() ? text.size() : text.find(after, from);
  ASSERT_NE(end, std::string::npos) << file << " lacks " << after;
  if (Rewrite()) {
    WriteBytes(kSources / file, text.substr(0, from) + made + text.substr(end));
    return;
  }
  EXPECT_EQ(text.substr(from, end - from), made) << file.generic_string() << " is " << kRewriteHint;
}

TEST(SettingTable, TheExampleFileIsTheTables) {
  ExpectSameAsSource("packaging/Option.ini.example", "", OptionIniExample(), "");
}

TEST(SettingTable, TheReferenceIsTheTables) {
  ExpectSameAsSource("docs/configuration.md", "<!-- the settings table: begin -->\n",
                     SettingReferenceMarkdown(), "<!-- the settings table: end -->");
}

}  // namespace
