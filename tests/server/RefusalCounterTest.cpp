#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/RefusalCounter.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A counter on a clock that moves only when the test moves it.
class RefusalCounterTest : public ::testing::Test {
 protected:
  explicit RefusalCounterTest(std::size_t maxPeers = TRefusalCounter::DefaultMaxPeers)
      : counter_([this] { return now_; }, maxPeers) {}

  // Refuses `peer` `times` times and returns the lines to log at once.
  Lines Refuse(const std::string& peer, int times = 1) {
    Lines lines;
    for (int i = 0; i < times; ++i) {
      if (auto line = counter_.Refused(peer))
        lines.push_back(*line);
    }
    return lines;
  }
  void Advance(std::chrono::steady_clock::duration by) { now_ += by; }

  TRefusalCounter::TTime now_{};
  TRefusalCounter counter_;
};

TEST_F(RefusalCounterTest, AFirstRefusalIsLoggedAtOnceAndTheRestOnceAMinute) {
  EXPECT_EQ(Refuse("192.168.1.9"), Lines{"拒绝来自192.168.1.9的连接"});
  EXPECT_EQ(Refuse("192.168.1.9", 2242), Lines{});
  EXPECT_EQ(counter_.NextDue(), now_ + 1min);
  Advance(59s);
  EXPECT_EQ(counter_.Due(), Lines{});
  Advance(1s);
  EXPECT_EQ(counter_.Due(), Lines{"一分钟内拒绝来自192.168.1.9的连接2242次"});
  EXPECT_EQ(counter_.Due(), Lines{});  // the next minute starts with the line

  // Still refused in the next minute: counted from the last line.
  EXPECT_EQ(Refuse("192.168.1.9", 3), Lines{});
  Advance(1min);
  EXPECT_EQ(counter_.Due(), Lines{"一分钟内拒绝来自192.168.1.9的连接3次"});

  // A minute without a refusal: forgotten, and the next refusal is a first again.
  Advance(1min);
  EXPECT_EQ(counter_.Due(), Lines{});
  EXPECT_EQ(counter_.NextDue(), std::nullopt);
  Advance(10min);
  EXPECT_EQ(Refuse("192.168.1.9", 2), Lines{"拒绝来自192.168.1.9的连接"});
}

TEST_F(RefusalCounterTest, EachPeerHasItsOwnMinute) {
  EXPECT_EQ(Refuse("10.0.0.1", 5), Lines{"拒绝来自10.0.0.1的连接"});
  Advance(30s);
  EXPECT_EQ(Refuse("fd00::7", 2), Lines{"拒绝来自fd00::7的连接"});
  EXPECT_EQ(Refuse("10.0.0.1"), Lines{});
  EXPECT_EQ(counter_.NextDue(), now_ + 30s);
  Advance(30s);
  EXPECT_EQ(counter_.Due(), Lines{"一分钟内拒绝来自10.0.0.1的连接5次"});
  EXPECT_EQ(counter_.NextDue(), now_ + 30s);
  Advance(30s);
  EXPECT_EQ(counter_.Due(), Lines{"一分钟内拒绝来自fd00::7的连接1次"});
}

TEST_F(RefusalCounterTest, FlushGivesTheCountsNotYetLoggedAndForgetsEveryPeer) {
  Refuse("10.0.0.2", 4);
  Refuse("10.0.0.1", 2);
  Refuse("10.0.0.3");  // a first refusal only: nothing left to log
  Advance(10s);
  EXPECT_EQ(counter_.Flush(),
            (Lines{"一分钟内拒绝来自10.0.0.1的连接1次", "一分钟内拒绝来自10.0.0.2的连接3次"}));
  EXPECT_EQ(counter_.NextDue(), std::nullopt);
  EXPECT_EQ(counter_.Flush(), Lines{});
  EXPECT_EQ(Refuse("10.0.0.2"), Lines{"拒绝来自10.0.0.2的连接"});
}

class SmallRefusalCounterTest : public RefusalCounterTest {
 protected:
  SmallRefusalCounterTest() : RefusalCounterTest(2) {}
};

TEST_F(SmallRefusalCounterTest, PeersBeyondTheLimitAreCountedTogether) {
  Refuse("10.0.0.1");
  Refuse("10.0.0.2");
  // The first untracked peer is named once; every later one is only counted.
  EXPECT_EQ(Refuse("10.0.0.3", 2), Lines{"拒绝来自10.0.0.3的连接"});
  for (int i = 4; i < 1000; ++i)
    EXPECT_EQ(Refuse("10.0.3." + std::to_string(i % 250)), Lines{}) << i;
  EXPECT_EQ(Refuse("10.0.0.1"), Lines{});  // a tracked peer stays itself
  Advance(1min);
  EXPECT_EQ(counter_.Due(),
            (Lines{"一分钟内拒绝来自10.0.0.1的连接1次", "一分钟内拒绝来自其他地址的连接997次"}));
  // Once the tracked peers are forgotten, new peers are tracked again.
  Advance(1min);
  EXPECT_EQ(counter_.Due(), Lines{});
  EXPECT_EQ(Refuse("10.0.0.3"), Lines{"拒绝来自10.0.0.3的连接"});
  EXPECT_EQ(Refuse("10.0.0.4"), Lines{"拒绝来自10.0.0.4的连接"});
  EXPECT_EQ(Refuse("10.0.0.5"), Lines{"拒绝来自10.0.0.5的连接"});
  EXPECT_EQ(Refuse("10.0.0.6"), Lines{});
  EXPECT_EQ(counter_.Flush(), Lines{"一分钟内拒绝来自其他地址的连接1次"});
}

TEST(RefusalCounterReasons, EachReasonHasItsWords) {
  struct Case {
    TRefusalCounter::TReason reason;
    const char* first;
    const char* count;
  };
  const Case cases[] = {
      {TRefusalCounter::TReason::NotAllowed, "拒绝来自10.0.0.1的连接",
       "一分钟内拒绝来自10.0.0.1的连接2次"},
      {TRefusalCounter::TReason::OverLimit, "连接数已达上限，拒绝来自10.0.0.1的连接",
       "一分钟内因连接数已达上限拒绝来自10.0.0.1的连接2次"},
      {TRefusalCounter::TReason::Evicted, "连接数已达上限，关闭来自10.0.0.1的空闲连接",
       "一分钟内因连接数已达上限关闭来自10.0.0.1的空闲连接2次"},
  };
  for (const Case& c : cases) {
    TRefusalCounter counter(std::chrono::steady_clock::now, TRefusalCounter::DefaultMaxPeers,
                            c.reason);
    EXPECT_EQ(counter.Refused("10.0.0.1"), std::optional<std::string>(c.first));
    counter.Refused("10.0.0.1");
    counter.Refused("10.0.0.1");
    EXPECT_EQ(counter.Flush(), Lines{c.count});
  }
}

}  // namespace
