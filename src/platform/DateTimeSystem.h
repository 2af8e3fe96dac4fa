#pragma once

// The part of DateTime that differs between the systems, for DateTime.cpp: defined once
// for POSIX (DateTimePosix.cpp) and once for Windows (DateTimeWindows.cpp).

#include <ctime>

namespace date_time_detail {

// The local date and time of `time`, through the system's thread-safe form of
// std::localtime.
std::tm LocalTime(std::time_t time);

}  // namespace date_time_detail
