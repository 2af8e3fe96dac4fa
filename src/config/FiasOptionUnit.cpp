/*
 * Turns the link, room and encoder settings of Option.ini into one checked TFiasOption, and
 * translates between PMS room numbers and lock rooms in both directions. LoadFiasOption reads
 * through TReader and stops at the first refused value with an exception, so callers get no
 * half-read option. The room rule and the listed rooms are loaded before they are checked against
 * each other. FiasRoomOf and FiasRoomNumberOf then work on the loaded option, the list going
 * before the rule. RuleRoomOf and RuleNumbersOf are inverses and must change together, as the
 * duplicate check and the way back rely on both.
 */
#include "config/FiasOptionUnit.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "config/OptionUnit.h"
#include "platform/AesCipher.h"
#include "platform/AsciiText.h"
#include "platform/IniFile.h"

namespace {

constexpr std::string_view kFias = "Fias";
constexpr std::string_view kRooms = "FiasRooms";
constexpr std::string_view kEncoderPrefix = "Encoder";
// A key coder is AN, at most 8 characters, on the link.
constexpr std::size_t kMaxKeyCoder = 8;

// Never returns, which is why ReadClock can end with a call to it and no return value.
[[noreturn]] void Bad(std::string_view key, std::string_view section, const std::string& why) {
  throw std::invalid_argument(std::string(key) + " in [" + std::string(section) + "]: " + why);
}

std::string Quoted(std::string_view value) {
  return "\"" + std::string(value) + "\"";
}

// A field of a link record carries no control byte and no field separator.
bool FitsLinkField(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control bytes
    // without this cast, refusing text that is not ASCII.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '|';
  });
}

class TReader {
 public:
  explicit TReader(const std::filesystem::path& path) : ini_(path) {}

  // Keeps a missing key apart from an empty text: only the missing one gives nothing, and so only
  // there does a caller's value_or default apply.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const {
    // A missing key reads as the default: a default no value can equal tells it.
    static constexpr std::string_view kMissing = "\x01missing";
    std::string value = ini_.ReadString(section, key, kMissing);
    if (value == kMissing)
      return std::nullopt;
    return value;
  }

  // The fallback is returned as it is, without the range test, so a caller may pass one outside
  // low to high. A text that is present but no number throws; it does not fall back.
  std::int32_t Integer(std::string_view section, std::string_view key, std::int32_t fallback,
                       std::int32_t low, std::int32_t high) const {
    const std::optional<std::string> text = Value(section, key);
    if (!text)
      return fallback;
    const std::optional<std::int32_t> value = ParseIniInteger(*text);
    if (!value || *value < low || *value > high)
      Bad(key, section,
          "not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " +
              Quoted(*text));
    return *value;
  }

  const IniFile& Ini() const { return ini_; }

 private:
  IniFile ini_;
};

void CheckKeyCoder(std::string_view section, const std::string& keyCoder) {
  if (keyCoder.empty())
    Bad("KeyCoder", section, "empty");
  // The length is counted in bytes, so a character outside ASCII may take more than one of the 8.
  if (keyCoder.size() > kMaxKeyCoder || !FitsLinkField(keyCoder))
    Bad("KeyCoder", section,
        "not a key coder of at most 8 characters without \"|\" or control characters: " +
            Quoted(keyCoder));
}

// A time of day as HH:MM.
std::pair<int, int> ReadClock(const TReader& reader, std::string_view key,
                              std::string_view fallback) {
  const std::string text = reader.Value(kFias, key).value_or(std::string(fallback));
  const bool clock = text.size() == 5 && text[2] == ':' &&
                     std::all_of(text.begin(), text.end(),
                                 [](char c) { return c == ':' || (c >= '0' && c <= '9'); });
  if (clock) {
    const int hour = std::stoi(text.substr(0, 2));
    const int minute = std::stoi(text.substr(3, 2));
    // "24:00" has the right shape but fails here and ends in the same refusal as "7:00", which is
    // one character short.
    if (hour <= 23 && minute <= 59)
      return {hour, minute};
  }
  Bad(key, kFias, "not a time of day as HH:MM: " + Quoted(text));
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TFiasRoom ReadRoom(const std::string& roomNumber, const std::string& value) {
  if (roomNumber.empty() || !FitsLinkField(roomNumber))
    Bad(Quoted(roomNumber), kRooms, "not a room number the link can carry");
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    // After the last comma, npos minus start is longer than the rest, and substr cuts it at the
    // end of the text. A value ending in a comma gives an empty last part.
    parts.emplace_back(Trim(std::string_view(value).substr(start, comma - start)));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  // Building and floor may be empty, so ",,0512" is a room; the room code may not, as it is what
  // the encoder gets.
  if (parts.size() != 3 || parts[2].empty())
    Bad(roomNumber, kRooms,
        "not <building>,<floor>,<room> (three codes, the room's not empty): " + Quoted(value));
  return {parts[0], parts[1], parts[2]};
}

// "Encoder2" -> 2; nothing for any other name ("Encoder" itself included).
std::optional<int> EncoderNumber(std::string_view section) {
  // The length test also guarantees that there is a first digit to look at below.
  if (section.size() <= kEncoderPrefix.size() ||
      !SameTextIgnoringCase(section.substr(0, kEncoderPrefix.size()), kEncoderPrefix))
    return std::nullopt;
  const std::string_view digits = section.substr(kEncoderPrefix.size());
  // No leading zero, so "Encoder02" cannot be a second name for Encoder2; at most three digits, so
  // stoi cannot overflow.
  if (digits.size() > 3 || digits.front() == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int number = std::stoi(std::string(digits));
  // Encoder1 is not taken as a section: the first encoder's key coder is in [Fias] and its port in
  // [DoorlockOption].
  return number >= 2 ? std::optional<int>(number) : std::nullopt;
}

// The rule's room for a number, whether or not the list names it.
std::optional<TFiasRoom> RuleRoomOf(const TFiasRoomRule& rule, const std::string& roomNumber) {
  const auto roomDigits = static_cast<std::size_t>(rule.RoomDigits);
  // A number needs at least one floor digit before its room digits: with RoomDigits 2, "12" is no
  // room and "112" is one.
  if (roomDigits == 0 || roomNumber.size() <= roomDigits || roomNumber.size() > rule.Width() ||
      !AllDigits(roomNumber))
    return std::nullopt;
  // With RoomDigits 2 and FloorDigits 3, "1203" becomes code "01203" on floor "012".
  const std::string code = std::string(rule.Width() - roomNumber.size(), '0') + roomNumber;
  return TFiasRoom{rule.Building, code.substr(0, std::size_t(rule.FloorDigits)), code};
}

// The numbers the rule turns into the room code `code`: its digits from the first
// that is not a zero, and those with leading zeros, longer than RoomDigits.
std::vector<std::string> RuleNumbersOf(const TFiasRoomRule& rule, const std::string& code) {
  std::vector<std::string> numbers;
  if (rule.RoomDigits == 0 || code.size() != rule.Width() || !AllDigits(code))
    return numbers;
  // The second value keeps RoomDigits + 1 digits, the least RuleRoomOf takes. With two digits
  // each, "0512" starts at 1 by both values; "0007" has its first other digit at 3 but starts at
  // 1, giving "007". For a code of zeros find_first_not_of returns npos and the second value wins.
  // FloorDigits is at least 1, so the subtraction does not wrap.
  const std::size_t first =
      std::min(code.find_first_not_of('0'), code.size() - std::size_t(rule.RoomDigits) - 1);
  // Counts down to 0 inclusive with an unsigned index, so the shortest number comes first: "512",
  // then "0512". FiasRoomNumberOf relies on this order.
  for (std::size_t from = first + 1; from-- > 0;)
    numbers.push_back(code.substr(from));
  return numbers;
}

// Two rooms that reach the encoder with one room code open each other's doors; two
// that share a key share their stays and records. Either is a setting that cannot run.
void CheckOneDoorPerCode(const TFiasOption& option) {
  std::map<std::string, std::string> byCode, byKey;
  for (const auto& [number, room] : option.Rooms) {
    // A failed emplace leaves the earlier entry in place, so `at` gives the other room for the
    // message.
    if (const auto [at, added] = byCode.emplace(room.RoomCode, number); !added)
      Bad(number, kRooms,
          "room code " + Quoted(room.RoomCode) + " is also room " + at->second +
              "'s: two doors would open with one card");
    // Different room codes can still join to one key: "1,2,305" and "1,23,05" both give "12305".
    if (const auto [at, added] = byKey.emplace(room.Key(), number); !added)
      Bad(number, kRooms,
          "building, floor and room codes join to " + Quoted(room.Key()) + ", as room " +
              at->second + "'s do");
    // Numbers that are listed themselves are passed over, since the list overrides the rule for
    // them. With two digits each, an entry "Suite=A,05,0512" is refused when 512 is not listed,
    // because the rule sends 512 to the same code.
    for (const std::string& other : RuleNumbersOf(option.RoomRule, room.RoomCode))
      if (!option.Rooms.contains(other))
        Bad(number, kRooms,
            "room code " + Quoted(room.RoomCode) + " is also room " + other +
                "'s by the rule (RoomDigits, FloorDigits): two doors would open with one card");
  }
}

TFiasEncoderSetting ReadEncoder(const TReader& reader, const std::string& section) {
  TFiasEncoderSetting encoder;
  encoder.Section = section;
  // A missing key coder becomes an empty one, which the check refuses, so each encoder section
  // must name its own.
  encoder.KeyCoder = reader.Value(section, "KeyCoder").value_or("");
  CheckKeyCoder(section, encoder.KeyCoder);
  encoder.PortName = reader.Value(section, "PortName").value_or("");
  if (TOption::PortIndexOf(encoder.PortName) < 0)
    Bad("PortName", section, "not a port from COM1 to COM8: " + Quoted(encoder.PortName));
  encoder.Library = reader.Value(section, "Library").value_or("");
  // Loaded from the program folder only: never from a path that names another folder.
  if (!encoder.Library.empty()) {
    const std::filesystem::path library(encoder.Library);
    // The separators and the colon are looked for by hand because on Linux a path splits at "/"
    // only: "..\x.dll" would pass there as a plain file name.
    if (encoder.Library.find_first_of("/\\:") != std::string::npos ||
        library.filename() != library || encoder.Library == "." || encoder.Library == "..")
      Bad("Library", section, "not a file name in the program folder: " + Quoted(encoder.Library));
  }
  return encoder;
}

}  // namespace

TFiasOption LoadFiasOption(const std::filesystem::path& optionIni, TFiasParts parts) {
  const TReader reader(optionIni);
  TFiasOption option;
  option.Enabled = reader.Integer(kFias, "Enabled", 0, 0, 1) == 1;
  // Leaves the other members at their defaults and unchecked, so a mistake in them does not stop a
  // program that runs without the link.
  if (!option.Enabled && parts == TFiasParts::Link)
    return option;

  // Without the link its address may be missing; every other value is read as it is.
  option.Host = reader.Value(kFias, "Host").value_or("");
  if (option.Enabled && option.Host.empty())
    Bad("Host", kFias, "no address of the PMS's interface program");
  // Asked separately because Integer would hand back its fallback 0 for a missing port without
  // complaint.
  if (option.Enabled && !reader.Value(kFias, "Port"))
    Bad("Port", kFias, "no port of the PMS's interface program");
  option.Port = reader.Integer(kFias, "Port", option.Enabled ? 0 : 5010, 1, 65535);
  option.RetrySeconds = reader.Integer(kFias, "RetrySeconds", 5, 1, 3600);
  option.LinkTimeoutSeconds = reader.Integer(kFias, "LinkTimeoutSeconds", 30, 1, 3600);
  option.AliveMinutes = reader.Integer(kFias, "AliveMinutes", 5, 1, 1440);

  const std::string codePage = reader.Value(kFias, "CodePage").value_or("GBK");
  if (SameTextIgnoringCase(codePage, "GBK") || codePage == "936")
    option.CodePage = TFiasCodePage::Gbk;
  else if (SameTextIgnoringCase(codePage, "UTF-8") || codePage == "65001")
    option.CodePage = TFiasCodePage::Utf8;
  else
    Bad("CodePage", kFias, "not GBK or UTF-8: " + Quoted(codePage));

  const std::pair<int, int> departure = ReadClock(reader, "DepartureTime", "12:00");
  option.DepartureHour = departure.first;
  option.DepartureMinute = departure.second;
  const std::pair<int, int> arrival = ReadClock(reader, "ArrivalTime", "00:00");
  option.ArrivalHour = arrival.first;
  option.ArrivalMinute = arrival.second;
  option.KeptAnswerSeconds = reader.Integer(kFias, "KeptAnswerSeconds", 120, 1, 86400);
  const std::pair<int, int> dayUse = ReadClock(reader, "DayUseTime", "23:59");
  option.DayUseHour = dayUse.first;
  option.DayUseMinute = dayUse.second;

  const std::string keyDelete = reader.Value(kFias, "KeyDelete").value_or("Erase");
  if (SameTextIgnoringCase(keyDelete, "Erase"))
    option.KeyDelete = TFiasKeyDelete::Erase;
  else if (SameTextIgnoringCase(keyDelete, "Acknowledge"))
    option.KeyDelete = TFiasKeyDelete::Acknowledge;
  else
    Bad("KeyDelete", kFias, "not Erase or Acknowledge: " + Quoted(keyDelete));

  option.ClockToleranceMinutes = reader.Integer(kFias, "ClockToleranceMinutes", 5, 0, 1440);
  // A secret: a bad value is said without its text.
  if (const std::string key = reader.Value(kFias, "AuthKey").value_or(""); !key.empty()) {
    const std::optional<std::string> aesKey = ParseFiasAuthKey(Trim(key));
    if (!aesKey)
      Bad("AuthKey", kFias, "not an authentication key (FidCrypt0S|<Base64 of 16 bytes>)");
    // These are the decoded raw bytes, zero bytes possibly among them, so go by the string's size
    // and not by a terminator.
    option.AuthKey = *aesKey;
  }

  option.RoomRule.RoomDigits = reader.Integer(kFias, "RoomDigits", 0, 0, 6);
  // With the rule off, FloorDigits is not even read, so a bad value there goes unnoticed until
  // RoomDigits is set.
  if (option.RoomRule.RoomDigits > 0)
    option.RoomRule.FloorDigits = reader.Integer(kFias, "FloorDigits", 2, 1, 6);
  // A comma is refused because a building in [FiasRooms] cannot hold one either: it separates the
  // codes there.
  option.RoomRule.Building = std::string(Trim(reader.Value(kFias, "Building").value_or("")));
  if (!FitsLinkField(option.RoomRule.Building) ||
      option.RoomRule.Building.find(',') != std::string::npos)
    Bad("Building", kFias, "not a building code: " + Quoted(option.RoomRule.Building));

  option.KeyCoder = reader.Value(kFias, "KeyCoder").value_or("1");
  CheckKeyCoder(kFias, option.KeyCoder);

  // Numbers that differ only in letter case are one key of this map, and emplace keeps the earlier
  // entry.
  for (const auto& [roomNumber, value] : reader.Ini().ReadSection(kRooms))
    option.Rooms.emplace(roomNumber, ReadRoom(roomNumber, value));
  // Needs the rule and the complete list, so it has to stay after both.
  CheckOneDoorPerCode(option);

  std::vector<std::pair<int, std::string>> sections;
  for (const std::string& name : reader.Ini().SectionNames())
    if (const std::optional<int> number = EncoderNumber(name))
      sections.emplace_back(*number, name);
  // Sorts by number, so Encoder10 comes after Encoder2, where sorting by name would put it first.
  // Gaps in the numbering are allowed.
  std::sort(sections.begin(), sections.end());
  // The first encoder has no section of its own; its port is fetched here only to find a clash.
  const std::string firstPort = reader.Ini().ReadString("DoorlockOption", "PortName", "COM1");
  for (const auto& [number, section] : sections) {
    TFiasEncoderSetting encoder = ReadEncoder(reader, section);
    // Compared with the first encoder and those accepted so far, so the message names the later
    // section of a pair. Letter case counts: "a" and "A" are two key coders.
    const bool keyCoderTaken =
        encoder.KeyCoder == option.KeyCoder ||
        std::any_of(option.Encoders.begin(), option.Encoders.end(),
                    [&](const auto& e) { return e.KeyCoder == encoder.KeyCoder; });
    if (keyCoderTaken)
      Bad("KeyCoder", section, "another encoder has the key coder " + Quoted(encoder.KeyCoder));
    const bool portTaken =
        encoder.PortName == firstPort ||
        std::any_of(option.Encoders.begin(), option.Encoders.end(),
                    [&](const auto& e) { return e.PortName == encoder.PortName; });
    if (portTaken)
      Bad("PortName", section, "another encoder uses the port " + Quoted(encoder.PortName));
    // Moved only now, since the messages above still quote its values.
    option.Encoders.push_back(std::move(encoder));
  }
  return option;
}

std::optional<std::string> ParseFiasAuthKey(std::string_view handedOver) {
  // The header says how the key is written: 0S, plain Base64.
  static constexpr std::string_view kHeader = "FidCrypt0S|";
  if (!handedOver.starts_with(kHeader))
    return std::nullopt;
  std::optional<std::string> key = Base64Decode(handedOver.substr(kHeader.size()));
  // Valid Base64 may still have the wrong length: 24 characters ending in "==" give 16 bytes, 32
  // without padding give 24.
  if (!key || key->size() != kAesKeyBytes)
    return std::nullopt;
  return key;
}

// Only A to Z are folded, whatever the locale. "a12" and "A12" are then neither less than the
// other, which makes them the same key in the map; other bytes compare as unsigned values.
bool TRoomNumberLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
  });
}

std::optional<TFiasRoom> FiasRoomOf(const TFiasOption& option, const std::string& roomNumber) {
  // A listed number never reaches the rule, so an entry can send 512 to a different door than its
  // digits say.
  if (const auto listed = option.Rooms.find(roomNumber); listed != option.Rooms.end())
    return listed->second;
  return RuleRoomOf(option.RoomRule, roomNumber);
}

std::string FiasRoomNumberOf(const TFiasOption& option, const std::string& roomKey) {
  // Loading refuses two rooms with one key, so the first match is the only one.
  for (const auto& [number, room] : option.Rooms)
    if (room.Key() == roomKey)
      return number;
  const TFiasRoomRule& rule = option.RoomRule;
  const std::size_t width = rule.Width();
  // The key ends in the full room code, so its last `width` characters are turned back. With
  // Building "A" and two digits each, "A050512" ends in "0512", which gives 512 and then 0512.
  if (rule.RoomDigits > 0 && roomKey.size() >= width && roomKey.starts_with(rule.Building)) {
    // The number the rule turns into this key, without the padding zeros, as PMS room
    // numbers are written.
    const std::vector<std::string> numbers =
        RuleNumbersOf(rule, roomKey.substr(roomKey.size() - width));
    for (const std::string& number : numbers)
      if (const std::optional<TFiasRoom> room = FiasRoomOf(option, number);
          room && room->Key() == roomKey)
        return number;
  }
  return roomKey;
}
