#include <gtest/gtest.h>

#include <string>

#include "platform/TextEncoding.h"

namespace {

struct Case {
  const char* name;
  std::string utf8;
  std::string gbk;
};

// 张三 in GBK is D5 C5 C8 FD.
const Case kRoundTrips[] = {
    {"ascii", "A0312 room", "A0312 room"},
    {"chinese", "\xE5\xBC\xA0\xE4\xB8\x89", "\xD5\xC5\xC8\xFD"},
    {"mixed", "x\xE5\xBC\xA0y", "x\xD5\xC5y"},
    {"empty", "", ""},
    {"embedded nul", std::string("a\0b", 3), std::string("a\0b", 3)},
};

TEST(TextEncoding, RoundTripsBetweenUtf8AndGbk) {
  for (const Case& c : kRoundTrips) {
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.name;
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.name;
  }
}

TEST(TextEncoding, WhatCannotBeConvertedBecomesQuestionMark) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } toGbk[] = {
      {"emoji outside GBK",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"truncated sequence at end", "a\xE5\xBC", "a?"},
      {"overlong", "\xC0\xAF", "??"},
      {"lone lead then ascii", "\xE5z", "?z"},
      // GBK has the small letters with macron and grave, not the capitals: a capital is
      // never turned into its small look-alike.
      {"capitals GBK lacks",
       "\xC4\x80"
       "x\xC3\x80",
       "?x?"},
  };
  for (const auto& c : toGbk)
    EXPECT_EQ(Utf8ToGbk(c.input), c.expected) << c.name;

  EXPECT_EQ(GbkToUtf8("a\xFF"
                      "b"),
            "a?b");
  EXPECT_EQ(GbkToUtf8("a\xD5"), "a?");  // lead byte without its trail byte
}

}  // namespace
