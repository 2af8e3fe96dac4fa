/*
 * Builds, splits, formats and parses local wall-clock times held as plain counts of seconds. Now
 * and ParseDateTimeText both end in MakeDateTime, which checks the ranges, and both formatters
 * take their fields from SplitDateTime. The parser's helpers shorten one shared string_view from
 * the front, so the order of its calls is the grammar it accepts.
 */
#include "platform/DateTime.h"

#include <cstdio>
#include <ctime>

#include "platform/DateTimeSystem.h"

using namespace std::chrono;

DateTime Now() {
  // tm_year counts from 1900 and tm_mon from 0. A leap second of 60 becomes 59, since MakeDateTime
  // refuses 60 and the dereference needs a value.
  const std::tm local = date_time_detail::LocalTime(system_clock::to_time_t(system_clock::now()));
  // Every field comes from localtime, so the parts are valid.
  return *MakeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec);
}

std::optional<DateTime> MakeDateTime(int year, int month, int day, int hour, int minute,
                                     int second) {
  if (month < 1 || month > 12 || day < 1 || day > 31)
    return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                            std::chrono::day{unsigned(day)}};
  // Catches days that the month lacks: 30 February passes the range test above but fails here.
  if (!date.ok())
    return std::nullopt;
  return local_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

DateTime IncMinute(DateTime value, long long minutes) {
  return value + std::chrono::minutes{minutes};
}

DateTimeParts SplitDateTime(DateTime value) {
  // floor goes to the earlier midnight even before 1970, so the time of day is never negative: one
  // second before the epoch splits into 1969-12-31 23:59:59.
  const auto dayStart = floor<days>(value);
  const year_month_day date{dayStart};
  const hh_mm_ss<seconds> time{value - dayStart};
  return {int(date.year()),          int(unsigned(date.month())), int(unsigned(date.day())),
          int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count())};
}

std::string FormatDateTime(DateTime value) {
  const DateTimeParts p = SplitDateTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

namespace {

// Reads an unsigned number of minDigits to maxDigits digits at the front of `text`.
std::optional<int> TakeNumber(std::string_view& text, std::size_t minDigits,
                              std::size_t maxDigits) {
  std::size_t n = 0;
  int value = 0;
  // Stops at maxDigits, so of "123" with a maximum of 2 it takes 12 and leaves "3" for the
  // caller's next step to refuse.
  while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9')
    value = value * 10 + (text[n++] - '0');
  if (n < minDigits)
    return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c)
    return false;
  text.remove_prefix(1);
  return true;
}

std::size_t SkipBlanks(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == ' ')
    ++n;
  text.remove_prefix(n);
  return n;
}

}  // namespace

std::optional<DateTime> ParseDateTimeText(std::string_view text) {
  SkipBlanks(text);
  const auto year = TakeNumber(text, 4, 4);
  if (!year || !TakeChar(text, '-'))
    return std::nullopt;
  const auto month = TakeNumber(text, 1, 2);
  if (!month || !TakeChar(text, '-'))
    return std::nullopt;
  const auto day = TakeNumber(text, 1, 2);
  // At least one blank must part date and time, so a "T" between them is refused.
  if (!day || SkipBlanks(text) == 0)
    return std::nullopt;
  const auto hour = TakeNumber(text, 1, 2);
  if (!hour || !TakeChar(text, ':'))
    return std::nullopt;
  const auto minute = TakeNumber(text, 1, 2);
  if (!minute)
    return std::nullopt;
  // Without a second colon the seconds stay 0, but "12:30:" fails because the colon demands
  // digits.
  std::optional<int> second = 0;
  if (TakeChar(text, ':'))
    second = TakeNumber(text, 1, 2);
  if (!second)
    return std::nullopt;
  SkipBlanks(text);
  if (!text.empty())
    return std::nullopt;
  return MakeDateTime(*year, *month, *day, *hour, *minute, *second);
}

std::string FormatYyyymmdd(DateTime value) {
  const DateTimeParts p = SplitDateTime(value);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", p.year, p.month, p.day);
  return text;
}
