#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "platform/TimeZone.h"

namespace {

using namespace std::chrono;

sys_seconds Utc(int year, int month, int day, int hour, int minute) {
  return sys_seconds(MakeDateTime(year, month, day, hour, minute)->time_since_epoch());
}

// Berlin's clocks in 2024: forward at 01:00 UTC on 31 March (02:00 -> 03:00), back at
// 01:00 UTC on 27 October (03:00 -> 02:00).
const struct {
  sys_seconds instant;
  const char* local;
  int offsetMinutes;
} kBerlin[] = {
    {Utc(2024, 1, 15, 12, 0), "2024-01-15 13:00:00", 60},
    {Utc(2024, 3, 31, 0, 59), "2024-03-31 01:59:00", 60},
    {Utc(2024, 3, 31, 1, 0), "2024-03-31 03:00:00", 120},
    {Utc(2024, 7, 1, 22, 30), "2024-07-02 00:30:00", 120},
    {Utc(2024, 10, 27, 0, 30), "2024-10-27 02:30:00", 120},
    {Utc(2024, 10, 27, 1, 30), "2024-10-27 02:30:00", 60},
};

void ExpectBerlin(const TTimeZone& zone) {
  for (const auto& c : kBerlin) {
    const TZonedTime zoned = zone.At(c.instant);
    EXPECT_EQ(FormatDateTime(zoned.Local), c.local);
    EXPECT_EQ(zoned.Offset, minutes(c.offsetMinutes)) << c.local;
  }
  // Back from the wall clock: a time shown twice is the earlier instant; a time the
  // clocks skip counts with the offset before the skip.
  const struct {
    DateTime local;
    sys_seconds instant;
  } back[] = {
      {*MakeDateTime(2024, 1, 15, 13, 0), Utc(2024, 1, 15, 12, 0)},
      {*MakeDateTime(2024, 7, 2, 0, 30), Utc(2024, 7, 1, 22, 30)},
      {*MakeDateTime(2024, 10, 27, 2, 30), Utc(2024, 10, 27, 0, 30)},
      {*MakeDateTime(2024, 3, 31, 2, 30), Utc(2024, 3, 31, 1, 30)},
  };
  for (const auto& c : back)
    EXPECT_EQ(zone.InstantOf(c.local), c.instant) << FormatDateTime(c.local);
}

#ifndef _WIN32

TEST(TimeZone, NamedZoneFollowsItsDaylightSavingChanges) {
  const TTimeZone berlin("Europe/Berlin");
  EXPECT_EQ(berlin.Name(), "Europe/Berlin");
  ExpectBerlin(berlin);
  const TTimeZone kolkata("Asia/Kolkata");
  EXPECT_EQ(kolkata.At(Utc(2024, 1, 1, 0, 0)).Offset, minutes(330));
}

TEST(TimeZone, MachineZoneIsTheProcesssZone) {
  ASSERT_EQ(setenv("TZ", "Europe/Berlin", 1), 0);
  tzset();
  const TTimeZone machine;
  EXPECT_EQ(machine.Name(), "");
  ExpectBerlin(machine);
}

TEST(TimeZone, UnknownNameIsRefusedWithTheName) {
  try {
    TTimeZone zone("Mars/Olympus_Mons");
    FAIL() << "a zone that does not exist was found";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("\"Mars/Olympus_Mons\""), std::string::npos) << e.what();
  }
}

#else

TEST(TimeZone, WindowsKnowsOnlyTheMachinesZone) {
  EXPECT_THROW(TTimeZone("Europe/Berlin"), std::invalid_argument);
  const TTimeZone machine;
  // Whatever the machine's zone is, the wall clock and the instant agree both ways.
  for (const auto& c : kBerlin) {
    const TZonedTime zoned = machine.At(c.instant);
    EXPECT_EQ(sys_seconds(zoned.Local.time_since_epoch()) - zoned.Offset, c.instant);
  }
}

#endif

}  // namespace
