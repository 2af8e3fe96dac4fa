#include <stdexcept>

#include "platform/TimeZoneSystem.h"

using namespace std::chrono;

// Windows keeps its own zones, not the IANA database: only the machine's zone is known.
struct TTimeZone::TNamedZone {};

namespace time_zone_detail {

const TTimeZone::TNamedZone* FindZone(const std::string& name) {
  throw std::invalid_argument("no time zone \"" + name +
                              "\": Windows has no IANA time zone database; leave the name "
                              "empty for the machine's zone");
}

TZonedTime At(const TTimeZone::TNamedZone&, sys_seconds instant) {
  return {DateTime(instant.time_since_epoch()), seconds(0)};
}

sys_seconds InstantOf(const TTimeZone::TNamedZone&, DateTime local) {
  return sys_seconds(local.time_since_epoch());
}

}  // namespace time_zone_detail
