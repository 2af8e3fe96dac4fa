#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Every setting of Option.ini that the programs read, one entry per key: the one list
// from which the settings check (doorlock-service --check-config), the commented
// Option.ini.example and the reference of the documentation are all made. A key that
// some unit reads must have its entry here (a test looks for the reads in the sources).
//
// A new key: one entry in SettingTable.cpp, in its section's place, with its type,
// default (as the file would hold it), range, meaning, who writes it and when it takes
// effect. Regenerate the example and the reference as the settings-table test says.

enum class TSettingType {
  Integer,      // decimal, or hexadecimal after 0x; Low..High
  Boolean,      // 0 or 1
  Text,         // anything, as it stands
  Secret,       // never shown by the check
  PortName,     // COM1 ... COM8, exactly
  Clock,        // HH:MM
  Choice,       // one of Choices, without letter case
  Address,      // one IPv4 or IPv6 address
  AddressList,  // IPv4/IPv6 addresses and CIDR ranges, separated by commas
};

enum class TSettingWriter {
  Administrator,  // set by hand in the file
  OptionsDialog,  // the desktop program's options dialog writes it (and a person may)
  Program,        // the program writes it itself (and a person may)
};

enum class TSettingEffect {
  AtStart,      // read once when the program starts: restart after a change
  AtEveryCall,  // read afresh at every use
};

struct TSetting {
  // The section; "EncoderN" stands for [Encoder2], [Encoder3], ...
  std::string_view Section{};
  // The key; "*" for any key of the section (the rooms of [FiasRooms]).
  std::string_view Key{};
  TSettingType Type = TSettingType::Text;
  // Whether the program refuses to start on a value outside Low..High (else it only
  // works badly, and the check warns).
  bool Refused = false;
  // The value the program takes when the key is missing, as the file would hold it;
  // empty: nothing (an empty text, or a key without a default).
  std::string_view Default{};
  // Integer: the values the program can work with; both 0: any 32-bit integer.
  std::int32_t Low = 0;
  std::int32_t High = 0;
  // Choice: the values, separated by "|".
  std::string_view Choices{};
  std::string_view Meaning{};
  TSettingWriter Writer = TSettingWriter::Administrator;
  TSettingEffect Effect = TSettingEffect::AtStart;
  // Whether the section's own loader refuses a bad value at start-up with its own
  // words ([Fias] and the encoders): the check then reports the loader's error.
  bool CheckedByLoader = false;
};

// Every setting, section by section, in the order of the example file.
std::span<const TSetting> SettingTable();

// Whether the file's section name `section` is the table's `pattern` (letter case
// aside; "EncoderN" matches Encoder2, Encoder3, ...).
bool SettingSectionMatches(std::string_view pattern, std::string_view section);

// The entry of section/key (letter case aside); nothing when the table has none.
const TSetting* FindSetting(std::string_view section, std::string_view key);

// The words of the table's columns, for the check, the example and the reference.
std::string_view SettingTypeText(const TSetting& setting);
std::string_view SettingWriterText(TSettingWriter writer);
std::string_view SettingEffectText(TSettingEffect effect);
// "1 to 65535", "GBK or UTF-8", ...; empty where the type says all.
std::string SettingRangeText(const TSetting& setting);

// The commented example settings file (ASCII, and so GBK as it stands): every key with
// its meaning and default, commented out.
std::string OptionIniExample();
// The reference of every setting as a Markdown table, for the documentation.
std::string SettingReferenceMarkdown();
