/*
 * Checks that ReadWholeNumber accepts an optional sign followed by decimal digits within 32 bits,
 * and gives no value for anything else.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "messages/Requests.h"

namespace {

TEST(Requests, WholeNumberIsASignAndDigitsInThirtyTwoBits) {
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
  // Leading zeros are allowed, so 007 gives 7.
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {{"0", 0},
               {"11", 11},
               {"+11", 11},
               {"-1", -1},
               {"007", 7},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483647 - 1},
               {"2147483648", std::nullopt},
               {"99999999999999999999999", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"-", std::nullopt},
               {"+-1", std::nullopt},
               {" 1", std::nullopt},
               {"1 ", std::nullopt},
               {"1.0", std::nullopt},
               {"0x1F", std::nullopt},
               {"abc", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(ReadWholeNumber(c.text), c.value) << c.text;
}

}  // namespace
