#pragma once

// The part of TimeZone that differs between the systems, for TimeZone.cpp: defined once
// for POSIX (TimeZonePosix.cpp, the system's IANA database) and once for Windows
// (TimeZoneWindows.cpp, which has no IANA database).

#include <string>

#include "platform/TimeZone.h"

namespace time_zone_detail {

// The zone named; throws std::invalid_argument when there is none of that name. It lives
// as long as the process.
const TTimeZone::TNamedZone* FindZone(const std::string& name);
TZonedTime At(const TTimeZone::TNamedZone& zone, std::chrono::sys_seconds instant);
std::chrono::sys_seconds InstantOf(const TTimeZone::TNamedZone& zone, DateTime local);

}  // namespace time_zone_detail
