#include <date/tz.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/TimeZoneSystem.h"

using namespace std::chrono;

struct TTimeZone::TNamedZone {
  const date::time_zone* Zone;
};

namespace time_zone_detail {

const TTimeZone::TNamedZone* FindZone(const std::string& name) {
  // date's zones live as long as its database, which lives as long as the process; so
  // do the zones found here, one per name.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TTimeZone::TNamedZone>> found;
  std::lock_guard lock(mutex);
  if (const auto known = found.find(name); known != found.end())
    return known->second.get();
  try {
    auto zone =
        std::make_unique<TTimeZone::TNamedZone>(TTimeZone::TNamedZone{date::locate_zone(name)});
    return found.emplace(name, std::move(zone)).first->second.get();
  } catch (const std::exception&) {
    throw std::invalid_argument("no time zone \"" + name + "\" in the system's time zone database");
  }
}

TZonedTime At(const TTimeZone::TNamedZone& zone, sys_seconds instant) {
  const date::sys_info info = zone.Zone->get_info(instant);
  return {DateTime(instant.time_since_epoch() + info.offset), info.offset};
}

sys_seconds InstantOf(const TTimeZone::TNamedZone& zone, DateTime local) {
  // `first` is the offset before a change: for a time shown twice the earlier instant,
  // for a skipped one the offset it would have had.
  const date::local_info info = zone.Zone->get_info(date::local_seconds(local.time_since_epoch()));
  return sys_seconds(local.time_since_epoch() - info.first.offset);
}

}  // namespace time_zone_detail
