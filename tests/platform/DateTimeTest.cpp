/*
 * Checks the reading of date-time texts, their formatting in a fixed layout, and minute arithmetic
 * across calendar borders.
 */
#include <gtest/gtest.h>

#include "platform/DateTime.h"

namespace {

TEST(DateTime, ReadsDateTimeTexts) {
  // Month, day and hour may have one digit and seconds may be absent, so 2008-5-1 8:05 becomes
  // 2008-05-01 08:05:00. Dates must exist: 29 February passes in 2008 but not in 2009.
  const struct {
    const char* text;
    const char* expected;  // nullptr: not a date-time
  } cases[] = {
      {"2008-05-01 14:00:00", "2008-05-01 14:00:00"},
      {"2008-5-1 8:05", "2008-05-01 08:05:00"},
      {" 2008-05-01  14:00 ", "2008-05-01 14:00:00"},
      {"2008-02-29 23:59:59", "2008-02-29 23:59:59"},
      {"2009-02-29 12:00:00", nullptr},
      {"2008-05-01 24:00:00", nullptr},
      {"2008-13-01 12:00", nullptr},
      {"2008-05-01", nullptr},
      {"2008-05-0114:00", nullptr},
      {"08-05-01 14:00", nullptr},
      {"2008/05/01 14:00", nullptr},
      {"2008-05-01 14:00:00 x", nullptr},
      {"2008-05-01 14:", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto value = ParseDateTimeText(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(value) << c.text;
    } else {
      // Stops the test here, because the next line dereferences the value.
      ASSERT_TRUE(value) << c.text;
      EXPECT_EQ(FormatDateTime(*value), c.expected) << c.text;
    }
  }
}

TEST(DateTime, MinuteArithmeticIsExactAcrossDaysAndMonths) {
  // Fifteen minutes after 23:50:30 on the leap day is 00:05:30 on 1 March, with the seconds kept.
  const DateTime start = *MakeDateTime(2008, 2, 29, 23, 50, 30);
  EXPECT_EQ(FormatDateTime(IncMinute(start, 15)), "2008-03-01 00:05:30");
  EXPECT_EQ(FormatDateTime(IncMinute(start, -24 * 60)), "2008-02-28 23:50:30");
  EXPECT_EQ(FormatYyyymmdd(start), "20080229");
}

}  // namespace
