/*
 * Reports events to TRunStatus and to the TEncoderStatus objects it hands out, then reads the
 * outcome through Snapshot. A snapshot is a picture of one moment, so a test takes a new one after
 * each change it wants to see. Problems is derived from that picture and lists only what is wrong
 * at that moment, while counts and the last failure stay after the trouble is over.
 */
#include <gtest/gtest.h>

#include <string>

#include "status/RunStatus.h"

namespace {

using namespace std::chrono_literals;

// A clock that the test moves.
struct TestClock {
  // One minute before midnight: the 3 seconds below stay within the day, and the 2 minutes after
  // them lead to 00:01:03 of the next.
  DateTime now = *MakeDateTime(2027, 1, 4, 23, 59, 0);
  TRunStatus::TClock Function() {
    return [this] { return now; };
  }
};

// The four operations that end give one card cut, one failed and one erased. There are two
// successful erases, but the one ended with `false` as its last argument is left out of the count.
TEST(RunStatus, OperationsSetTheLastOperationTheLastFailureAndTodaysCards) {
  TestClock clock;
  TRunStatus status("1.0.0", "/run", clock.Function());
  TEncoderStatus& encoder = status.AddEncoder("A");
  encoder.PortOpened("COM1", true, "");
  encoder.OperationStarted("makecard", "0101");
  clock.now += 3s;
  {
    const TRunStatusSnapshot running = status.Snapshot();
    ASSERT_TRUE(running.Encoders[0].Running);
    EXPECT_EQ(running.Encoders[0].Running->Room, "0101");
    EXPECT_EQ(running.Now - running.Encoders[0].Running->Time, 3s);
  }
  encoder.OperationEnded(true, "");
  encoder.OperationStarted("makecard", "0102");
  encoder.OperationEnded(false, "写卡失败, r=-3");
  encoder.OperationStarted("deletecard", "");
  encoder.OperationEnded(true, "", false);  // the erase before a write
  encoder.OperationStarted("deletecard", "");
  encoder.OperationEnded(true, "");

  const TRunStatusSnapshot snapshot = status.Snapshot();
  const TEncoderState& state = snapshot.Encoders[0];
  EXPECT_FALSE(state.Running);
  ASSERT_TRUE(state.LastOperation);
  EXPECT_EQ(state.LastOperation->Name, "deletecard");
  // Two successes came after this failure and have not cleared it. It is not a problem either, as
  // the empty list below shows.
  ASSERT_TRUE(state.LastFailure);
  EXPECT_EQ(state.LastFailure->Room, "0102");
  EXPECT_EQ(state.LastFailure->Text, "写卡失败, r=-3");
  EXPECT_EQ(snapshot.Cards.Day, "20270104");
  EXPECT_EQ(snapshot.Cards.Cut, 1u);
  EXPECT_EQ(snapshot.Cards.Failed, 1u);
  EXPECT_EQ(snapshot.Cards.Erased, 1u);
  EXPECT_TRUE(snapshot.Problems().empty());

  // After midnight today's counts start again; those since the start go on.
  clock.now += 2min;
  // Nothing was reported since midnight, so taking the snapshot is enough to show the new day with
  // its counts at zero.
  const TRunStatusSnapshot tomorrow = status.Snapshot();
  EXPECT_EQ(tomorrow.Cards.Day, "20270105");
  EXPECT_EQ(tomorrow.Cards.Cut, 0u);
  EXPECT_EQ(tomorrow.CardsAll.Cut, 1u);
}

// A lost host and one that is down give different problem texts. After the loss, a restart and a
// successful call leave the list empty, while the restart count and its reason remain.
TEST(RunStatus, HostLossAndRestartsMakeAndEndTheProblem) {
  TRunStatus status("1.0.0", "/run");
  TEncoderStatus& encoder = status.AddEncoder("");
  encoder.PortOpened("COM2", true, "");
  encoder.HostLost("调用makecard在5秒内未返回");
  EXPECT_EQ(status.Snapshot().Problems(), std::vector<std::string>{"encoder 1: not answering"});
  encoder.HostRestarted("上次调用makecard在5秒内未返回");
  encoder.OperationStarted("readcard", "");
  encoder.OperationEnded(true, "");
  const TRunStatusSnapshot snapshot = status.Snapshot();
  EXPECT_EQ(snapshot.Encoders[0].HostRestarts, 1u);
  EXPECT_EQ(snapshot.Encoders[0].LastRestartReason, "上次调用makecard在5秒内未返回");
  EXPECT_TRUE(snapshot.Problems().empty());
  encoder.HostDown("no host");
  EXPECT_EQ(status.Snapshot().Problems(),
            std::vector<std::string>{"encoder 1: its host process is not running"});
}

TEST(RunStatus, FiasDownSinceIsTheFirstMomentOfTheDrop) {
  TestClock clock;
  TRunStatus status("1.0.0", "/run", clock.Function());
  status.FiasState(TFiasLinkState::Starting);
  status.FiasState(TFiasLinkState::Linked);
  EXPECT_TRUE(status.Snapshot().Problems().empty());
  // Kept before the clock moves: the second Down comes 10 seconds later and must not replace this
  // moment. Only Linked clears it.
  const DateTime dropped = clock.now;
  status.FiasState(TFiasLinkState::Down);
  clock.now += 10s;
  status.FiasState(TFiasLinkState::Starting);  // connecting again
  status.FiasState(TFiasLinkState::Down);
  TRunStatusSnapshot snapshot = status.Snapshot();
  EXPECT_EQ(snapshot.Fias.DownSince, dropped);
  EXPECT_EQ(snapshot.Problems(), std::vector<std::string>{"FIAS link down"});
  status.FiasState(TFiasLinkState::Linked);
  EXPECT_FALSE(status.Snapshot().Fias.DownSince);
}

// Two connections opened and one closed leave one open; the refusal and the eviction have counters
// of their own and do not change that number.
TEST(RunStatus, ServerCountsAndQueueProbe) {
  TRunStatus status("1.0.0", "/run");
  status.AddEncoder("");
  std::size_t waiting = 4;
  // The 0 is the encoder's place in the order of adding, the same as in Encoders. The probe refers
  // to `waiting` itself, so that must still exist when a snapshot is taken.
  status.SetQueueProbe(0, [&] { return waiting; });
  status.ServerListening(4001);
  status.ConnectionOpened();
  status.ConnectionOpened();
  status.ConnectionClosed();
  status.ConnectionRefused();
  status.ConnectionEvicted();
  const TRunStatusSnapshot snapshot = status.Snapshot();
  EXPECT_EQ(snapshot.Server.Port, 4001);
  EXPECT_EQ(snapshot.Server.OpenConnections, 1u);
  EXPECT_EQ(snapshot.Server.Refusals, 1u);
  EXPECT_EQ(snapshot.Server.Evictions, 1u);
  EXPECT_EQ(snapshot.Encoders[0].QueueLength, 4u);
}

}  // namespace
