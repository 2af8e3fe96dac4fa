#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/TimeZone.h"

// The date-times of OPERA Cloud's bodies: RFC 3339 with an offset
// ("2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00.000Z"), converted to and from the
// hotel's wall clock.

// The hotel's wall clock and offset at the instant `text` names; nothing for a text that
// is no RFC 3339 date-time with an offset (a local time without one among them).
// Fractions of a second are dropped; a leap second counts as :59. Years from 1970 to
// 2199.
std::optional<TZonedTime> ParseOperaDateTime(std::string_view text, const TTimeZone& hotel);

// The hotel's wall-clock `local` with the hotel's offset then, to the second.
std::string FormatOperaDateTime(DateTime local, const TTimeZone& hotel);
