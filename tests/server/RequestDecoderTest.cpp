#include <gtest/gtest.h>

#include <string>

#include "server/RequestDecoder.h"

namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::string text;
};

const Case kCases[] = {
    {"ASCII", "<r type=\"ReadCard\"/>", "<r type=\"ReadCard\"/>"},
    {"empty", "", ""},
    {"two-byte", "\xC3\xA9", "\xC3\xA9"},
    {"three-byte", "\xE5\xBC\xA0\xE4\xB8\x89", "\xE5\xBC\xA0\xE4\xB8\x89"},
    // A well-formed four-byte sequence is one character (here U+1F600 and U+20000).
    {"four-byte emoji", "x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80y"},
    {"four-byte CJK", "\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80"},
    // Any sequence cut short or with a following byte out of 0x80..0xBF empties the
    // whole request.
    {"truncated two-byte", "abc\xC3", ""},
    {"truncated three-byte", "abc\xE5\xBC", ""},
    {"truncated four-byte at the end", "abc\xF0\x9F\x98", ""},
    {"truncated four-byte before text", "\xF0\x9F\x98z and more", ""},
    {"ASCII where a following byte belongs",
     "\xE5"
     "ab",
     ""},
    {"lead byte where a following byte belongs", "\xC3\xC3\xA9", ""},
    {"Latin-1 text", "caf\xE9", ""},
    {"lone 0xFF", "a\xFF", ""},
    // Nothing else is checked: overlong forms decode to the value they spell, and a
    // stray following byte is read as a lead byte.
    {"overlong two-byte", "\xC1\x81", "A"},
    {"overlong three-byte", "\xE0\x81\x81", "A"},
    {"overlong four-byte", "\xF0\x80\x81\x81", "A"},
    {"following byte as a lead", "\x81\x81", "A"},
    {"lead byte 0xF8 reads as three bytes", "\xF8\x80\x80", "\xE8\x80\x80"},
    // Values that are no character come out as "?".
    {"surrogate", "\xED\xA0\x80", "?"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "?"},
};

TEST(RequestDecoder, DecodesByTheRequestRule) {
  for (const Case& c : kCases)
    EXPECT_EQ(DecodeRequest(c.bytes), c.text) << c.name;
}

TEST(RequestDecoder, OverlongNulBecomesACharacterOfTheText) {
  EXPECT_EQ(DecodeRequest("a\xC0\x80z"), std::string("a\0z", 3));
}

}  // namespace
