/*
 * Builds the outgoing link records and converts between program values and the text forms the link
 * carries. Parsing checks length and digits before any number is read, so malformed input gives an
 * empty result instead of an exception. Outgoing field data is converted to the code page first
 * and then stripped of bytes that would disturb the framing; log text is split at the separators
 * first and then decoded. The functions keep no state between calls.
 */
#include "fias/FiasRecords.h"

#include <array>
#include <cstdio>

#include "platform/TextEncoding.h"

namespace {

// The most characters of a clear text (CT) the PMS shows.
constexpr std::size_t kMaxClearText = 40;

// The remainder cuts a full year to its last two digits: 2025 gives "25", and 7 gives "07".
std::string TwoDigits(int value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%02d", value % 100);
  return text.data();
}

// True for an empty text too, so callers check the length themselves before std::stoi sees the
// digits.
bool AllDigits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

}  // namespace

TFiasRecord FiasLinkControl(std::string_view id, DateTime now) {
  const DateTimeParts p = SplitDateTime(now);
  return {std::string(id),
          {{"DA", FormatFiasDate(now)},
           {"TI", TwoDigits(p.hour) + TwoDigits(p.minute) + TwoDigits(p.second)}}};
}

// Starts from the control record, so DA and TI come before V# and IF; a version longer than 10
// bytes is cut.
TFiasRecord FiasLinkDescription(DateTime now, std::string_view version) {
  TFiasRecord record = FiasLinkControl(fias_id::LinkDescription, now);
  record.Fields.emplace_back("V#", std::string(version.substr(0, 10)));
  record.Fields.emplace_back("IF", std::string(kFiasInterfaceFamily));
  return record;
}

// Each field list is two-character IDs without separators: "KCRNWSDATIG#" reads KC, RN, WS, DA,
// TI, G#.
std::vector<TFiasRecord> FiasLinkRecords() {
  // The fields each record may carry that this interface reads or writes.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRecords = {{
      {fias_id::KeyRequest, "KCKTRNWSDATIGAGDDTG#GN"},
      {fias_id::KeyAnswer, "ASCTKCWSDATIG#"},
      {fias_id::KeyDelete, "KCRNWSDATIG#"},
      {fias_id::KeyRead, "ASCTKCRNWSDATIDTGNG#GD"},
      {fias_id::KeyChange, "G#KCRNWSDATI"},
  }};
  std::vector<TFiasRecord> records;
  for (const auto& [id, fields] : kRecords)
    records.push_back(
        {std::string(fias_id::LinkRecord), {{"RI", std::string(id)}, {"FL", std::string(fields)}}});
  return records;
}

std::optional<DateTime> ParseFiasDate(std::string_view text) {
  if (text.size() != 6 || !AllDigits(text))
    return std::nullopt;
  const int year = 2000 + std::stoi(std::string(text.substr(0, 2)));
  const int month = std::stoi(std::string(text.substr(2, 2)));
  const int day = std::stoi(std::string(text.substr(4, 2)));
  // Only the shape was checked above; whether the month and day exist is left to MakeDateTime.
  return MakeDateTime(year, month, day);
}

std::optional<std::pair<int, int>> ParseFiasClock(std::string_view text) {
  // The length test must come first, as it makes text[2] and both substr calls valid.
  if (text.size() != 5 || text[2] != ':' || !AllDigits(text.substr(0, 2)) ||
      !AllDigits(text.substr(3, 2)))
    return std::nullopt;
  const int hour = std::stoi(std::string(text.substr(0, 2)));
  const int minute = std::stoi(std::string(text.substr(3, 2)));
  // "23:59" passes, while "24:00" gives nothing.
  if (hour > 23 || minute > 59)
    return std::nullopt;
  return std::pair{hour, minute};
}

std::string FormatFiasDate(DateTime value) {
  const DateTimeParts p = SplitDateTime(value);
  return TwoDigits(p.year) + TwoDigits(p.month) + TwoDigits(p.day);
}

std::string FormatFiasClock(DateTime value) {
  const DateTimeParts p = SplitDateTime(value);
  return TwoDigits(p.hour) + ":" + TwoDigits(p.minute);
}

std::string ToFiasCodePage(std::string_view utf8, TFiasCodePage codePage) {
  return codePage == TFiasCodePage::Gbk ? Utf8ToGbk(utf8) : std::string(utf8);
}

std::string FromFiasCodePage(std::string_view bytes, TFiasCodePage codePage) {
  return codePage == TFiasCodePage::Gbk ? GbkToUtf8(bytes) : std::string(bytes);
}

bool HasBrokenCharacter(std::string_view bytes, TFiasCodePage codePage) {
  if (codePage == TFiasCodePage::Gbk) {
    // GBK: a byte below 0x80 alone, or a lead byte 0x81-0xFE and a trail byte 0x40-0xFE
    // other than 0x7F.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      if (lead < 0x80)
        continue;
      if (lead == 0x80 || lead == 0xFF || i + 1 == bytes.size())
        return true;
      // Advancing i here consumes the trail byte, so the loop never takes it for a lead byte.
      const auto trail = static_cast<unsigned char>(bytes[++i]);
      if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
        return true;
    }
    return false;
  }
  // UTF-8: a lead byte and as many continuation bytes as it announces.
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Zero marks a byte that cannot start a character, such as a stray continuation byte
    // (0x80-0xBF) or 0xC0.
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                               : lead >= 0xE0                 ? 3
                               : lead >= 0xC2 && lead < 0xE0  ? 2
                                                              : 0;
    // Catches a character cut at the end: E4 B8 announces 3 bytes but only 2 are left. It also
    // keeps the loop below inside the data.
    if (length == 0 || i + length > bytes.size())
      return true;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
        return true;
    i += length;
  }
  return false;
}

std::string FiasLogText(std::string_view bytes, TFiasCodePage codePage) {
  std::string text;
  for (;;) {
    const std::size_t end = bytes.find('|');
    // Without a further separator, end is npos and substr takes the whole rest; empty parts still
    // keep their separators.
    text += FromFiasCodePage(bytes.substr(0, end), codePage);
    if (end == std::string_view::npos)
      break;
    text += '|';
    bytes.remove_prefix(end + 1);
  }
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  return text;
}

std::string FiasFieldData(std::string_view utf8, TFiasCodePage codePage) {
  std::string data = ToFiasCodePage(utf8, codePage);
  // Runs on the converted bytes, so no 0x7C is left that could be read as a separator: "A|B"
  // becomes "A B".
  for (char& c : data)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '|')
      c = ' ';
  return data;
}

std::string FiasClearText(std::string_view utf8) {
  std::string text;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const bool continuation = (b & 0xC0) == 0x80;
    // Only bytes that begin a character count, and the 41st ends the loop before it is added. The
    // 40th thus keeps its continuation bytes: 40 three-byte characters give 120 bytes.
    if (!continuation && ++characters > kMaxClearText)
      break;
    text.push_back(b < 0x20 || b == 0x7F || utf8[i] == '|' ? ' ' : utf8[i]);
  }
  return text;
}
