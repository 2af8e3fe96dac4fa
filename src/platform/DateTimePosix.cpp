/*
 * Converts through localtime_r into a local tm, not a shared static one.
 */
#include "platform/DateTimeSystem.h"

namespace date_time_detail {

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

}  // namespace date_time_detail
