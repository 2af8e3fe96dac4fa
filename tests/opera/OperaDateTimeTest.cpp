/*
 * Checks the conversion between RFC 3339 texts and a hotel's wall clock in both directions. One
 * table feeds texts to ParseOperaDateTime and compares local time and offset, or expects a
 * refusal. The other formats wall-clock times and parses the expected texts back to compare
 * instants. The cases with named zones are compiled out on Windows, where the round trip in the
 * machine's own zone remains.
 */
#include <gtest/gtest.h>

#include "opera/OperaDateTime.h"

namespace {

// The hotel's offsets are named below, so these cases need the IANA database, which
// Windows does not have.
#ifndef _WIN32

const TTimeZone& Hotel() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const TTimeZone berlin("Europe/Berlin");
  return berlin;
}

TEST(OperaDateTime, BecomesTheHotelsWallClockWithItsOffset) {
  const struct {
    const char* text;
    const char* local;  // nullptr: refused
    int offsetMinutes;
  } cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01 14:00:00", 120},
      {"2024-05-01T12:00:00.123z", "2024-05-01 14:00:00", 120},
      {"2024-05-01t14:00:00+02:00", "2024-05-01 14:00:00", 120},
      {"2024-05-01T08:00:00-04:00", "2024-05-01 14:00:00", 120},
      {"2024-01-10T23:30:00+05:30", "2024-01-10 19:00:00", 60},
      // Across Berlin's change back: one wall-clock time, two offsets.
      {"2024-10-27T00:30:00Z", "2024-10-27 02:30:00", 120},
      {"2024-10-27T01:30:00Z", "2024-10-27 02:30:00", 60},
      {"2016-12-31T23:59:60Z", "2017-01-01 00:59:59", 60},
      // No offset: whose wall clock it is cannot be told.
      {"2024-05-01T14:00:00", nullptr, 0},
      {"2024-05-01 14:00:00+02:00", nullptr, 0},
      {"2024-05-01T14:00+02:00", nullptr, 0},
      {"2024-05-01T14:00:00+0200", nullptr, 0},
      {"2024-05-01T14:00:00+24:00", nullptr, 0},
      {"2024-02-30T14:00:00Z", nullptr, 0},
      {"2024-05-01T24:00:00Z", nullptr, 0},
      {"2024-05-01T14:00:00.Z", nullptr, 0},
      {"2024-05-01T14:00:00Z ", nullptr, 0},
      {"2024-05-01", nullptr, 0},
      // Beyond any stay, and beyond what the systems' clocks reach.
      {"4048-05-01T11:59:00-05:00", nullptr, 0},
      {"1969-12-31T23:59:59Z", nullptr, 0},
      {"2199-12-31T23:59:59Z", "2200-01-01 00:59:59", 60},
      {"", nullptr, 0},
  };
  // For example, 23:30 at +05:30 on 10 January is 18:00 UTC, and Berlin's winter hour makes it
  // 19:00 with offset 60. The leap second 23:59:60 is folded into second 59.
  for (const auto& c : cases) {
    const std::optional<TZonedTime> time = ParseOperaDateTime(c.text, Hotel());
    if (c.local == nullptr) {
      EXPECT_FALSE(time) << c.text;
      continue;
    }
    // Ends the test here, because the next lines dereference the optional.
    ASSERT_TRUE(time) << c.text;
    EXPECT_EQ(FormatDateTime(time->Local), c.local) << c.text;
    EXPECT_EQ(time->Offset, std::chrono::minutes(c.offsetMinutes)) << c.text;
  }
}

TEST(OperaDateTime, GoesOutWithTheHotelsOffsetAndReadsBackToTheSameInstant) {
  const struct {
    DateTime local;
    const char* text;
  } cases[] = {
      {*MakeDateTime(2024, 5, 1, 14, 0), "2024-05-01T14:00:00+02:00"},
      {*MakeDateTime(2024, 12, 24, 9, 5, 7), "2024-12-24T09:05:07+01:00"},
      // Shown twice: the earlier; skipped: the offset before the skip.
      {*MakeDateTime(2024, 10, 27, 2, 30), "2024-10-27T02:30:00+02:00"},
      {*MakeDateTime(2024, 3, 31, 2, 30), "2024-03-31T02:30:00+01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatOperaDateTime(c.local, Hotel()), c.text);
    const std::optional<TZonedTime> back = ParseOperaDateTime(c.text, Hotel());
    ASSERT_TRUE(back) << c.text;
    // Instants are compared because the wall clock may differ: the skipped 02:30 goes out at
    // +01:00, which is 01:30 UTC, and Berlin's clock shows that as 03:30.
    EXPECT_EQ(Hotel().InstantOf(back->Local), Hotel().InstantOf(c.local)) << c.text;
  }
  const TTimeZone kolkata("Asia/Kolkata");
  EXPECT_EQ(FormatOperaDateTime(*MakeDateTime(2024, 5, 1), kolkata), "2024-05-01T00:00:00+05:30");
  const TTimeZone newYork("America/New_York");
  EXPECT_EQ(FormatOperaDateTime(*MakeDateTime(2024, 5, 1), newYork), "2024-05-01T00:00:00-04:00");
}

#endif

TEST(OperaDateTime, MachineZoneRoundTrips) {
  const TTimeZone machine;
  // The machine's zone is unknown, so no literal wall clock can be expected; the first parse
  // supplies the values for the second.
  const std::optional<TZonedTime> time = ParseOperaDateTime("2024-05-01T12:00:00Z", machine);
  ASSERT_TRUE(time);
  const std::string text = FormatOperaDateTime(time->Local, machine);
  const std::optional<TZonedTime> back = ParseOperaDateTime(text, machine);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->Local, time->Local) << text;
  EXPECT_EQ(back->Offset, time->Offset) << text;
}

}  // namespace
