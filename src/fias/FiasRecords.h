#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/FiasOptionUnit.h"
#include "fias/FiasFraming.h"
#include "platform/DateTime.h"

// The records of the FIAS link that this interface writes and the field formats it
// reads. Records hold the link's bytes, in its code page, as they came: a field's data
// is turned into UTF-8 only where its text is used (a guest's name, a room number), so
// that fields the answer echoes (WS, KC, G#) go back byte for byte.

// The record IDs.
namespace fias_id {
inline constexpr std::string_view LinkStart = "LS";
inline constexpr std::string_view LinkAlive = "LA";
inline constexpr std::string_view LinkEnd = "LE";
inline constexpr std::string_view LinkDescription = "LD";
inline constexpr std::string_view LinkRecord = "LR";
inline constexpr std::string_view LinkConfiguration = "LC";
inline constexpr std::string_view DatabaseStart = "DS";
inline constexpr std::string_view DatabaseEnd = "DE";
inline constexpr std::string_view KeyRequest = "KR";
inline constexpr std::string_view KeyAnswer = "KA";
inline constexpr std::string_view KeyDelete = "KD";
inline constexpr std::string_view KeyRead = "KZ";
inline constexpr std::string_view KeyChange = "KM";
}  // namespace fias_id

// The interface family of a key services system.
inline constexpr std::string_view kFiasInterfaceFamily = "DL";

// LS, LA or LE with the date and time of `now` (DA as YYMMDD, TI as HHMMSS).
TFiasRecord FiasLinkControl(std::string_view id, DateTime now);
// LD: date, time, our version (V#) and the interface family.
TFiasRecord FiasLinkDescription(DateTime now, std::string_view version);
// The LR records for the key records this interface receives and sends, in the order
// sent: RI then FL, the field list being the field IDs joined.
std::vector<TFiasRecord> FiasLinkRecords();

// "YYMMDD" as a date (years 2000 to 2099); nothing when it is no valid date.
std::optional<DateTime> ParseFiasDate(std::string_view text);
// "HH:MM" as hours and minutes; nothing when it is no time of day.
std::optional<std::pair<int, int>> ParseFiasClock(std::string_view text);
// A date as "YYMMDD" and a time of day as "HH:MM".
std::string FormatFiasDate(DateTime value);
std::string FormatFiasClock(DateTime value);

// The link's bytes of a text and back, in the link's code page (a broken character
// becomes "?").
std::string ToFiasCodePage(std::string_view utf8, TFiasCodePage codePage);
std::string FromFiasCodePage(std::string_view bytes, TFiasCodePage codePage);

// Whether a field's data ends inside a character or holds bytes that are no character
// of the code page (a PMS that cuts a field to a number of bytes).
bool HasBrokenCharacter(std::string_view bytes, TFiasCodePage codePage);
// A record's data (or any bytes of the link) as one line of UTF-8 for the log: each
// part between separators decoded on its own, so that a broken character never takes
// a separator with it, and control bytes (CR, LF, ...) shown as blanks.
std::string FiasLogText(std::string_view bytes, TFiasCodePage codePage);
// A UTF-8 text as field data in the code page: `|` and control bytes become blanks.
std::string FiasFieldData(std::string_view utf8, TFiasCodePage codePage);

// A clear text for the PMS: at most 40 characters (UTF-8 characters counted), with any
// byte the link cannot carry replaced by a blank.
std::string FiasClearText(std::string_view utf8);
