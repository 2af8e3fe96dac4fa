/*
 * Converts between the date-time texts of the key messages and the hotel's wall clock. Parsing
 * eats the text from the front: Take and Skip each remove what they accept, so the order of their
 * calls is the grammar itself. The date and clock fields are checked together by MakeDateTime,
 * then the text's offset is subtracted to get the instant that the hotel's zone turns into local
 * time. Formatting goes the other way and derives the offset from the zone.
 */
#include "opera/OperaDateTime.h"

#include <cstdio>
#include <cstdlib>

using namespace std::chrono;

namespace {

// The years a key's date-time may name: no stay lies outside them, and the systems'
// clocks reach no further.
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2199;

// Exactly `digits` decimal digits at the front of `text`, taken off it.
std::optional<int> Take(std::string_view& text, std::size_t digits) {
  // A failed Take leaves `text` as it was. The callers ask for at most four digits, so the sum
  // below stays within 9999.
  if (text.size() < digits)
    return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return value;
}

// Takes one character if it is among those in `either`, and leaves `text` alone otherwise. That
// lets the parser try an optional "." or "Z" and go on with the same text.
bool Skip(std::string_view& text, std::string_view either) {
  if (text.empty() || either.find(text.front()) == std::string_view::npos)
    return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<TZonedTime> ParseOperaDateTime(std::string_view text, const TTimeZone& hotel) {
  const std::optional<int> year = Take(text, 4);
  if (!year || *year < kFirstYear || *year > kLastYear || !Skip(text, "-"))
    return std::nullopt;
  const std::optional<int> month = Take(text, 2);
  if (!month || !Skip(text, "-"))
    return std::nullopt;
  const std::optional<int> day = Take(text, 2);
  if (!day || !Skip(text, "Tt"))
    return std::nullopt;
  const std::optional<int> hour = Take(text, 2);
  if (!hour || !Skip(text, ":"))
    return std::nullopt;
  const std::optional<int> minute = Take(text, 2);
  if (!minute || !Skip(text, ":"))
    return std::nullopt;
  const std::optional<int> second = Take(text, 2);
  if (!second)
    return std::nullopt;
  if (Skip(text, ".")) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
      ++digits;
    if (digits == 0)
      return std::nullopt;
    text.remove_prefix(digits);
  }
  seconds offset{0};
  if (!Skip(text, "Zz")) {
    // The sign is noted before Skip removes it.
    const bool minus = !text.empty() && text.front() == '-';
    if (!Skip(text, "+-"))
      return std::nullopt;  // no offset: a local time of an unknown zone
    const std::optional<int> offsetHours = Take(text, 2);
    if (!offsetHours || !Skip(text, ":"))
      return std::nullopt;
    const std::optional<int> offsetMinutes = Take(text, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
      return std::nullopt;
    offset = hours(*offsetHours) + minutes(*offsetMinutes);
    if (minus)
      offset = -offset;
  }
  // Anything left over makes the text invalid. Second 60 is let through and becomes 59 below,
  // while 61 to 99 are refused here.
  if (!text.empty() || *second > 60)
    return std::nullopt;
  const std::optional<DateTime> wall =
      MakeDateTime(*year, *month, *day, *hour, *minute, *second == 60 ? 59 : *second);
  if (!wall)
    return std::nullopt;
  // For 14:00:00+02:00 the wall time less two hours gives the instant 12:00 UTC.
  return hotel.At(sys_seconds(wall->time_since_epoch() - offset));
}

std::string FormatOperaDateTime(DateTime local, const TTimeZone& hotel) {
  // The offset that makes the text name the instant InstantOf chose.
  const seconds offset = local.time_since_epoch() - hotel.InstantOf(local).time_since_epoch();
  // The sign is printed separately, so the division works on the magnitude: an offset of -90
  // minutes gives 90 / 60 = 1 and 90 % 60 = 30, written "-01:30".
  const long long offsetMinutes = std::llabs(duration_cast<minutes>(offset).count());
  const DateTimeParts p = SplitDateTime(local);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", p.year, p.month,
                p.day, p.hour, p.minute, p.second, offset < seconds(0) ? '-' : '+',
                offsetMinutes / 60, offsetMinutes % 60);
  return text;
}
