#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The check of a run folder's Option.ini, as an administrator runs it after every edit
// (doorlock-service --check-config) and as every start logs it. It reads the file as
// the programs do and finds, against the table of settings (config/SettingTable.h):
//
//   errors    a file saved as UTF-8 (its Chinese names read as other characters), a
//             value the start-up refuses (a port out of range, a [Server] address that
//             is none, a [Fias] setting its loader refuses: two rooms with one code), a
//             file that cannot be read
//   warnings  a section or key that no program reads (with the nearest known name), a
//             value out of its range or not of its type (the program takes another),
//             bytes that are not GBK, an AllowedClients that admits everyone on a
//             server that listens beyond loopback, a card counter behind the newest
//             issue record of the local database (the start-up moves it ahead)
//
// and lists every setting in effect with where it came from.

enum class TOptionFindingLevel { Warning, Error };

struct TOptionFinding {
  TOptionFindingLevel Level = TOptionFindingLevel::Warning;
  std::string Text;
  // Whether the start-up itself refuses to go on with it, saying so in its own words:
  // the start then reports no line of its own for it.
  bool StopsStart = false;
};

// One setting's value as the program takes it.
struct TSettingInEffect {
  std::string Section;
  std::string Key;
  std::string Value;  // UTF-8; a secret is never shown
  bool FromFile = false;
};

struct TOptionCheck {
  std::filesystem::path File;
  bool FileFound = false;
  std::vector<TSettingInEffect> Settings;
  std::vector<TOptionFinding> Findings;

  // 0 without findings, 1 with an error, 2 with warnings only.
  int ExitStatus() const;
};

inline constexpr int kOptionCheckClean = 0;
inline constexpr int kOptionCheckErrors = 1;
inline constexpr int kOptionCheckWarnings = 2;

// What the check looks at besides the file.
enum class TOptionCheckDepth {
  FileOnly,      // at a start, which moves the card counter ahead itself
  WithDatabase,  // also the card counter against the local database's issue records
};

// Checks `folder`/Option.ini. A missing file is no finding: every setting takes its
// default. Never throws for the file's content.
TOptionCheck CheckOptionFile(const std::filesystem::path& folder, TOptionCheckDepth depth);

// One finding as a line: "Option.ini: error: ..." / "Option.ini: warning: ...".
std::string OptionFindingLine(const TOptionFinding& finding);

// The settings in effect on `out` (INI form, each with "; file" or "; default"), then
// the findings and a last line of their count on `err`.
void PrintOptionCheck(const TOptionCheck& check, std::ostream& out, std::ostream& err);
