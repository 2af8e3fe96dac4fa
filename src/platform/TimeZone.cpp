#include "platform/TimeZone.h"

#include <ctime>

#include "platform/DateTimeSystem.h"
#include "platform/TimeZoneSystem.h"

using namespace std::chrono;

TTimeZone::TTimeZone(const std::string& name) : name_(name) {
  if (!name_.empty())
    zone_ = time_zone_detail::FindZone(name_);
}

TZonedTime TTimeZone::At(sys_seconds instant) const {
  if (zone_ != nullptr)
    return time_zone_detail::At(*zone_, instant);
  // Seconds as they are: through system_clock's finer unit a far year would overflow.
  const std::tm tm =
      date_time_detail::LocalTime(static_cast<std::time_t>(instant.time_since_epoch().count()));
  // A leap second shows as :59.
  const DateTime local = *MakeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                       tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return {local, seconds(local.time_since_epoch() - instant.time_since_epoch())};
}

sys_seconds TTimeZone::InstantOf(DateTime local) const {
  if (zone_ != nullptr)
    return time_zone_detail::InstantOf(*zone_, local);
  // The machine's offset near `local`, then corrected once: a wall-clock time exists at
  // most twice, and the offsets on either side of a change differ by the change.
  const sys_seconds guess{local.time_since_epoch()};
  sys_seconds instant = guess - At(guess).Offset;
  instant = guess - At(instant).Offset;
  const sys_seconds earlier = guess - At(instant - hours(3)).Offset;
  // Of two instants that show `local`, the earlier.
  if (earlier < instant && At(earlier).Local == local)
    return earlier;
  return instant;
}
