/*
 * Reports encoder and FIAS link events to a TRunStatus and checks which alerts TAlerts makes of
 * them. Look compares the status with what has been said before and returns only what began or
 * ended since, so many steps here are followed by a second look that must return nothing. Where
 * periods count, the test moves the clock itself instead of waiting. A sink, when given, hears the
 * same alerts, also when they come from the thread that Start runs. The last test reads the link
 * setting from an ini file.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "status/Alerts.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A clock that the test moves.
struct TestClock {
  DateTime now = *MakeDateTime(2027, 1, 4, 8, 0, 0);
  // The function keeps a pointer to this clock, so the clock must outlive the TRunStatus that
  // calls it and must not be moved; the tests declare it first for that reason.
  TRunStatus::TClock Function() {
    return [this] { return now; };
  }
};

// What the program's sink would hear.
class RecordingSink : public TAlertSink {
 public:
  // May be called from the thread of TAlerts while the test reads, hence the lock. Both wordings
  // are stored under one lock, so the two lists keep the same length and order.
  void Alert(const TAlert& alert) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(alert.Text());
    logLines_.push_back(alert.LogLine());
    heard_.notify_all();
  }
  // Returns a copy, which the test can compare after the lock is released.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> LogLines() {
    std::lock_guard lock(mutex_);
    return logLines_;
  }
  // Waits until at least `count` alerts have been heard. The condition is tested before waiting
  // too, so an alert that came earlier is not missed, and after 30 seconds the result is false, so
  // a silent thread fails the test and does not hang it.
  bool AwaitLines(std::size_t count) {
    std::unique_lock lock(mutex_);
    return heard_.wait_for(lock, 30s, [&] { return lines_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable heard_;
  std::vector<std::string> lines_;
  std::vector<std::string> logLines_;
};

// The texts of the alerts a look said, for comparing.
std::vector<std::string> Texts(const std::vector<TAlert>& alerts) {
  std::vector<std::string> texts;
  for (const TAlert& alert : alerts)
    texts.push_back(alert.Text());
  return texts;
}

using Lines = std::vector<std::string>;

// The alert lasts from the loss of the host until a call succeeds: neither a new host nor a call
// that ends in failure is enough to end it.
TEST(Alerts, AnEncoderNotAnsweringIsSaidOnceWhenItStartsAndOnceWhenItEnds) {
  TestClock clock;
  TRunStatus status("1.0.0", "/run", clock.Function());
  TEncoderStatus& encoder = status.AddEncoder("");
  RecordingSink sink;
  TAlerts alerts(status, {}, &sink);
  encoder.PortOpened("COM1", true, "");
  EXPECT_TRUE(alerts.Look().empty());

  encoder.OperationStarted("makecard", "0101");
  // The loss is reported while the operation still runs, and its failed end follows; the two
  // reports must give one alert, with the text of the loss.
  encoder.HostLost("调用makecard在5秒内未返回(signal 9)");
  encoder.OperationEnded(false, "写卡失败, r=-1000");
  EXPECT_EQ(Texts(alerts.Look()), Lines{"doorlock-service: alert: encoder 1 not answering: "
                                        "调用makecard在5秒内未返回(signal 9)"});
  // Replaced, but no call has succeeded on it yet: still the same alert.
  encoder.HostRestarted("上次调用makecard在5秒内未返回(signal 9)");
  EXPECT_TRUE(alerts.Look().empty());
  encoder.OperationStarted("readcard", "");
  encoder.OperationEnded(false, "读卡失败, r=-3");  // the encoder answered a failure
  EXPECT_TRUE(alerts.Look().empty());
  encoder.OperationStarted("readcard", "");
  encoder.OperationEnded(true, "");
  EXPECT_EQ(Texts(alerts.Look()), Lines{"doorlock-service: alert ended: encoder 1 answers again"});
  EXPECT_TRUE(alerts.Look().empty());

  // A host that cannot be started again does not answer either.
  encoder.HostDown("上次调用makecard时主机进程已结束: cannot start");
  EXPECT_EQ(Texts(alerts.Look()), Lines{"doorlock-service: alert: encoder 1 not answering: "
                                        "上次调用makecard时主机进程已结束: cannot start"});
  // This is the second restart at the same clock time. A third would raise the restart alert as
  // well and add a line to those expected below.
  encoder.HostRestarted("上次无法重新启动");
  encoder.OperationStarted("readcard", "");
  encoder.OperationEnded(true, "");
  EXPECT_EQ(Texts(alerts.Look()), Lines{"doorlock-service: alert ended: encoder 1 answers again"});

  // The sink heard each once, in the log's words too.
  EXPECT_EQ(sink.Lines().size(), 4u);
  EXPECT_EQ(sink.LogLines(),
            (Lines{"告警: 编码器1无响应: 调用makecard在5秒内未返回(signal 9)",
                   "告警解除: 编码器1已恢复响应",
                   "告警: 编码器1无响应: 上次调用makecard时主机进程已结束: cannot start",
                   "告警解除: 编码器1已恢复响应"}));
}

// What counts is the span of the latest three restarts: 0, 6 and 12 cover 12 minutes and are said,
// 0, 8 and 16 cover 16 and are not. With 0, 20, 40, 41 and 42 nothing is said until the fifth,
// when 40 to 42 cover two minutes.
TEST(Alerts, AHostRestartedThreeTimesWithinFifteenMinutesIsSaid) {
  struct Case {
    std::vector<std::chrono::minutes> restarts;  // after the start, in order
    bool said;
  };
  const Case cases[] = {
      {{0min, 6min, 12min}, true},  {{0min, 0min, 14min}, true},
      {{0min, 8min, 16min}, false},  // the first is 16 minutes old at the third
      {{0min, 1min}, false},        {{0min, 20min, 40min, 41min, 42min}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.restarts.size()) + " restarts, the last at " +
                 std::to_string(c.restarts.back().count()) + " min");
    // Clock, status and alerts are new for each case, so that no restart is carried over into the
    // next one's window.
    TestClock clock;
    const DateTime start = clock.now;
    TRunStatus status("1.0.0", "/run", clock.Function());
    TEncoderStatus& encoder = status.AddEncoder("2");
    TAlerts alerts(status, {}, nullptr);
    Lines said;
    // Looks after each restart and gathers everything said, so an alert that came too early or
    // twice would show as a wrong or longer list.
    for (const std::chrono::minutes at : c.restarts) {
      clock.now = start + at;
      encoder.HostRestarted("主机进程已结束(signal 9)");
      for (const std::string& text : Texts(alerts.Look()))
        said.push_back(text);
    }
    EXPECT_EQ(said, c.said ? Lines{"doorlock-service: alert: encoder 2's host process restarted "
                                   "3 times within 15 minutes, the last for: "
                                   "主机进程已结束(signal 9)"}
                           : Lines{});
    // Not restarted again: the alert ends once, 15 minutes after the last restart.
    const DateTime last = start + c.restarts.back();
    // The alert outlasts the window that raised it. After 0, 6 and 12 this is minute 26, when only
    // the last restart is younger than 15 minutes, yet the end comes only at minute 27.
    clock.now = last + 14min;
    EXPECT_TRUE(alerts.Look().empty());
    clock.now = last + 15min;
    EXPECT_EQ(Texts(alerts.Look()),
              c.said ? Lines{"doorlock-service: alert ended: encoder 2's host process not "
                             "restarted for 15 minutes"}
                     : Lines{});
    clock.now += 1h;
    EXPECT_TRUE(alerts.Look().empty());
  }
}

// The time down is counted from the first Down and must reach the setting: 4 minutes are too few,
// 4 + 1 = 5 are enough. The failed attempt in between does not start the count again.
TEST(Alerts, TheFiasLinkDownIsSaidAfterTheSettingAndWhenItIsLinkedAgain) {
  TestClock clock;
  TRunStatus status("1.0.0", "/run", clock.Function());
  RecordingSink sink;
  TAlerts alerts(status, {.LinkDownAlert = 5min}, &sink);
  status.FiasState(TFiasLinkState::Starting);
  status.FiasState(TFiasLinkState::Linked);
  status.FiasState(TFiasLinkState::Down);
  // Taken before the clock moves, since both the alert and its end must quote the moment of the
  // drop, not that of the look.
  const std::string since = FormatDateTime(clock.now);
  EXPECT_TRUE(alerts.Look().empty());
  clock.now += 4min;
  status.FiasState(TFiasLinkState::Starting);  // trying again: still down since the drop
  status.FiasState(TFiasLinkState::Down);
  EXPECT_TRUE(alerts.Look().empty());
  clock.now += 1min;
  EXPECT_EQ(Texts(alerts.Look()), Lines{"doorlock-service: alert: FIAS link down since " + since});
  clock.now += 1h;
  EXPECT_TRUE(alerts.Look().empty());
  status.FiasState(TFiasLinkState::Linked);
  EXPECT_EQ(
      Texts(alerts.Look()),
      Lines{"doorlock-service: alert ended: FIAS link linked again (down since " + since + ")"});
  EXPECT_TRUE(alerts.Look().empty());
  // Down and up again between two looks, shorter than the setting: nothing.
  status.FiasState(TFiasLinkState::Down);
  // One minute is below the five of the setting, so no alert began and the new link has none to
  // end.
  clock.now += 1min;
  status.FiasState(TFiasLinkState::Linked);
  EXPECT_TRUE(alerts.Look().empty());
  EXPECT_EQ(sink.LogLines(), (Lines{"告警: FIAS链路自" + since + "起断开",
                                    "告警解除: FIAS链路已恢复(自" + since + "起断开)"}));
}

TEST(Alerts, ANewDropAfterTheOneSaidEndsItAndIsSaidOnItsOwn) {
  TestClock clock;
  TRunStatus status("1.0.0", "/run", clock.Function());
  TAlerts alerts(status, {.LinkDownAlert = 0min}, nullptr);
  status.FiasState(TFiasLinkState::Starting);
  EXPECT_TRUE(alerts.Look().empty());  // never linked yet, not down
  // Down counts as a drop even though the link was never up, and with a setting of 0 the first
  // look says it.
  status.FiasState(TFiasLinkState::Down);
  const std::string first = FormatDateTime(clock.now);
  EXPECT_EQ(Texts(alerts.Look()), Lines{"doorlock-service: alert: FIAS link down since " + first});
  // Linked and dropped again between two looks.
  clock.now += 10s;
  status.FiasState(TFiasLinkState::Linked);
  clock.now += 10s;
  status.FiasState(TFiasLinkState::Down);
  const std::string second = FormatDateTime(clock.now);
  // Both looks find the link down; only the moment of the drop differs, by 20 seconds. The old
  // alert must be ended before the new one is said, and the order of the lines is checked too.
  EXPECT_EQ(
      Texts(alerts.Look()),
      (Lines{"doorlock-service: alert ended: FIAS link linked again (down since " + first + ")",
             "doorlock-service: alert: FIAS link down since " + second}));
  EXPECT_TRUE(alerts.Look().empty());
}

TEST(Alerts, ItsOwnThreadLooksUntilStopped) {
  TRunStatus status("1.0.0", "/run");
  TEncoderStatus& encoder = status.AddEncoder("");
  RecordingSink sink;
  TAlerts alerts(status, {}, &sink);
  alerts.Start(10ms);
  encoder.HostLost("调用readcard时主机进程已结束(signal 9)");
  // The loss must be heard before the success is reported. Otherwise both could fall between two
  // looks and nothing would be said.
  ASSERT_TRUE(sink.AwaitLines(1));
  encoder.OperationStarted("readcard", "");
  encoder.OperationEnded(true, "");
  ASSERT_TRUE(sink.AwaitLines(2));
  alerts.Stop();
  // Comes after Stop has returned, so no look may pick it up; the exact two lines below would show
  // a third.
  encoder.HostLost("again");
  alerts.Stop();  // twice: nothing
  EXPECT_EQ(sink.Lines(), (Lines{"doorlock-service: alert: encoder 1 not answering: "
                                 "调用readcard时主机进程已结束(signal 9)",
                                 "doorlock-service: alert ended: encoder 1 answers again"}));
}

// Both ends of the range, 0 and 1440, are accepted and their neighbours -1 and 1441 refused.
// Without the key the setting is 5.
TEST(Alerts, LinkDownAlertMinutesIsReadWithinItsRange) {
  struct Case {
    const char* ini;
    std::optional<int> minutes;  // none: refused
  };
  const Case cases[] = {
      {"", 5},
      {"[Status]\r\nLinkDownAlertMinutes=0\r\n", 0},
      {"[Status]\r\nLinkDownAlertMinutes=1440\r\n", 1440},
      {"[Status]\r\nLinkDownAlertMinutes=-1\r\n", std::nullopt},
      {"[Status]\r\nLinkDownAlertMinutes=1441\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TempDir dir;
    WriteBytes(dir / "Option.ini", c.ini);
    if (c.minutes) {
      EXPECT_EQ(LoadAlertOption(dir / "Option.ini").LinkDownAlert.count(), *c.minutes);
    } else {
      // Caught by hand because the message is checked as well: it must begin with the section and
      // key, so that the user can find the entry.
      try {
        LoadAlertOption(dir / "Option.ini");
        ADD_FAILURE() << "not refused";
      } catch (const std::invalid_argument& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("[Status] LinkDownAlertMinutes: "))
            << e.what();
      }
    }
  }
}

}  // namespace
