#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A local wall-clock date and time to the second. Arithmetic on it is exact: moving
// by N minutes adds N * 60 seconds, with no time-zone or daylight-saving adjustment.
using DateTime = std::chrono::local_seconds;

// The current local date and time.
DateTime Now();

// Builds a date-time from its parts; std::nullopt when they name no valid date or
// time of day (month 13, 30 February, hour 24, ...).
std::optional<DateTime> MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                                     int second = 0);

DateTime IncMinute(DateTime value, long long minutes);

struct DateTimeParts {
  int year, month, day, hour, minute, second;
};
DateTimeParts SplitDateTime(DateTime value);

// "yyyy-mm-dd hh:nn:ss", the form of log time stamps and of date-times in messages.
std::string FormatDateTime(DateTime value);
// Reads "year-month-day hours:minutes[:seconds]" (24-hour clock; month, day, hour,
// minute and second with one or two digits, a four-digit year; blanks around the
// date and the time allowed). std::nullopt when the text is no such date-time.
std::optional<DateTime> ParseDateTimeText(std::string_view text);

// "yyyymmdd", the form of the daily log file's name.
std::string FormatYyyymmdd(DateTime value);
