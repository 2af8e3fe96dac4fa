/*
 * Checks that TRequestFramer cuts a byte stream into NUL-terminated requests and refuses overlong
 * ones. Frame passes its chunks through one framer, so a request may span chunks, and drains it
 * after every Append. TooLong ends the run early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/RequestFramer.h"

namespace {

using Result = TRequestFramer::Result;

// Feeds `chunks` one after another and collects what the framer makes of them.
std::vector<std::string> Frame(const std::vector<std::string>& chunks, bool* tooLong = nullptr) {
  TRequestFramer framer;
  std::vector<std::string> requests;
  for (const std::string& chunk : chunks) {
    framer.Append(chunk);
    std::string request;
    for (Result r; (r = framer.Next(request)) != Result::NeedMore;) {
      if (r == Result::TooLong) {
        // Only ever set to true, so a caller reusing the flag must clear it between calls.
        if (tooLong != nullptr)
          *tooLong = true;
        return requests;
      }
      requests.push_back(request);
    }
  }
  return requests;
}

TEST(RequestFramer, CutsRequestsAtEachNul) {
  using V = std::vector<std::string>;
  // The explicit length 4 keeps the embedded NULs; a plain literal would end at the first.
  EXPECT_EQ(Frame({std::string("a\0b\0", 4)}), (V{"a", "b"}));
  EXPECT_EQ(Frame({"ab", std::string("c\0d", 3), std::string("\0", 1)}), (V{"abc", "d"}));
  EXPECT_EQ(Frame({std::string("\0", 1)}), (V{""}));
  EXPECT_EQ(Frame({"no end"}), V{});
}

TEST(RequestFramer, RefusesMoreThanTheLimitBeforeTheNul) {
  const std::size_t limit = TRequestFramer::MaxRequestLength;
  bool tooLong = false;
  EXPECT_EQ(Frame({std::string(limit, 'a') + '\0'}, &tooLong).at(0).size(), limit);
  EXPECT_FALSE(tooLong);
  Frame({std::string(limit + 1, 'a') + '\0'}, &tooLong);
  EXPECT_TRUE(tooLong);
  tooLong = false;
  Frame({std::string(limit, 'a'), "b"}, &tooLong);  // no NUL yet, and already too much
  EXPECT_TRUE(tooLong);

  TRequestFramer framer;
  framer.Append(std::string(3 * limit, 'a'));  // never buffers past the limit
  // Next was not called, so nothing has been taken out since the Append.
  EXPECT_EQ(framer.Room(), 0u);
}

}  // namespace
