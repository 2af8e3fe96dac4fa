/*
 * Sends member card requests over a loopback server to a fake device installed in the global
 * Member, and checks how child values become device arguments and how results become XML replies
 * and log lines. Request numbers its values by position, and Reply lays out the five card fields,
 * which stay empty unless a case fills them. Most tests go through the server, while the
 * failed-write test hands the handler a throwing connection directly. Malformed input is told
 * apart from a failed operation by the missing reply.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "platform/ScopedInstall.h"
#include "support/FakeKindDevices.h"
#include "support/KindServer.h"
#include "support/RunFolder.h"
#include "support/TempDir.h"

namespace {

// Holds text already escaped for the reply. Brace lists below rely on this field order, which is
// also the order of the elements in the XML.
struct ReplyData {
  std::string CardNo, ExpireDate, GuestName, Score, Password;
};

// For write replies, which give back the card number and leave the other four fields empty.
ReplyData WithCardNo(std::string cardNo) {
  ReplyData data;
  data.CardNo = std::move(cardNo);
  return data;
}

std::string Reply(const char* code, const char* message, const ReplyData& data = {}) {
  return std::string("<DoorResponse><RequestID></RequestID><ResultCode>") + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + data.CardNo +
         "</CardNo><ExpireDate>" + data.ExpireDate + "</ExpireDate><GuestName>" + data.GuestName +
         "</GuestName><Score>" + data.Score + "</Score><Password>" + data.Password +
         "</Password></DoorResponse>";
}

// A request of `type` whose children hold `values`, position 0 first.
std::string Request(const std::string& type, const std::vector<std::string>& values) {
  // Every child gets the same name x, so a handler can find a value by its position alone. Values
  // go in unescaped, so a caller writes A&amp;B to send A&B.
  std::string text = "<MemberRequest type=\"" + type + "\">";
  for (const std::string& value : values)
    text += "<x>" + value + "</x>";
  return text + "</MemberRequest>";
}

class MemberMessagesTest : public ::testing::Test {
 protected:
  // The server is declared last and so destroyed first, before the installation and the fake
  // device that its handlers use.
  RunFolder run_;
  FakeMember device_;
  TScopedInstall<TBaseMember*> installed_{Member, &device_};
  KindServer server_{kMemberInterface};
};

TEST_F(MemberMessagesTest, WriteTakesChannelFromChildFiveWhenItIsAWholeNumber) {
  // Child 1 is the card number, children 2 to 4 pass through as text, and child 5 is the channel.
  // A channel that is absent, has a leading blank or exceeds 32 bits, such as 99999999999, becomes
  // -1, the same as an explicit -1. Empty texts are accepted and a seventh child is ignored.
  const struct {
    std::vector<std::string> values;
    const char* call;
  } cases[] = {
      {{"0", "C1", "a", "b", "c", "11"}, "WriteMemberCard(C1|a|b|c|11)"},
      {{"0", "C1", "a", "b", "c", "+11"}, "WriteMemberCard(C1|a|b|c|11)"},
      {{"0", "C1", "a", "b", "c", "-1"}, "WriteMemberCard(C1|a|b|c|-1)"},
      {{"0", "C1", "a", "b", "c"}, "WriteMemberCard(C1|a|b|c|-1)"},
      {{"0", "C1", "a", "b", "c", "eleven"}, "WriteMemberCard(C1|a|b|c|-1)"},
      {{"0", "C1", "a", "b", "c", ""}, "WriteMemberCard(C1|a|b|c|-1)"},
      {{"0", "C1", "a", "b", "c", " 11"}, "WriteMemberCard(C1|a|b|c|-1)"},
      {{"0", "C1", "a", "b", "c", "99999999999"}, "WriteMemberCard(C1|a|b|c|-1)"},
      {{"0", "", "", "", "", "11", "ignored"}, "WriteMemberCard(||||11)"},
  };
  for (const auto& c : cases) {
    device_.ClearCalls();
    const std::string request = Request("WriteMemberCard", c.values);
    // The number in the reply is the request's child 1, so it is empty in the last case.
    EXPECT_EQ(server_.Ask(request), Reply("200", "写卡成功", WithCardNo(c.values[1]))) << request;
    EXPECT_EQ(device_.Calls(), std::vector<std::string>{c.call}) << request;
  }
  EXPECT_TRUE(device_.LockAlwaysHeld());
}

TEST_F(MemberMessagesTest, ReadFlagIsTrueOnlyForOneAndChannelComesFromChildTwo) {
  // Child 1 must be a number, but just the value 1 gives true: 0, 2 and -1 all give false. A
  // missing channel or the text x becomes -1, and the middle argument is empty throughout.
  const struct {
    std::vector<std::string> values;
    const char* call;
  } cases[] = {
      {{"0", "1"}, "ReadMemberCard(true||-1)"},
      {{"0", "0", "11"}, "ReadMemberCard(false||11)"},
      {{"0", "2", "x"}, "ReadMemberCard(false||-1)"},
      {{"0", "-1", "-1", "ignored"}, "ReadMemberCard(false||-1)"},
  };
  for (const auto& c : cases) {
    device_.ClearCalls();
    EXPECT_EQ(server_.Ask(Request("ReadMemberCard", c.values)),
              Reply("200", "读卡成功", {"M001", "2030-12-31", "张三", "42", "pw123"}));
    EXPECT_EQ(device_.Calls(), std::vector<std::string>{c.call});
  }
}

TEST_F(MemberMessagesTest, OperationsAnswerAndLogTheirOutcomeButNeverTheReply) {
  // These are the shortest lists each operation accepts: five children for a write, two for a read
  // and three for a print. With one fewer, the request counts as malformed.
  const std::vector<std::string> write = {"0", "C1", "a", "b", "c"};
  const std::vector<std::string> read = {"0", "1"};
  const std::vector<std::string> print = {"0", "C2", "text"};
  const ReplyData card = {"M001", "2030-12-31", "张三", "42", "pw123"};
  const struct {
    std::string request;
    bool succeeds;
    std::string reply;
    const char* line;
  } cases[] = {
      {Request("WriteMemberCard", write), true, Reply("200", "写卡成功", WithCardNo("C1")),
       "写卡成功,卡号为:C1"},
      {Request("WriteMemberCard", write), false, Reply("500", "写卡失败", WithCardNo("C1")),
       "写卡失败,卡号为:C1"},
      {Request(" ReadMemberCard ", read), true, Reply("200", "读卡成功", card),
       "读卡成功，卡号为：M001"},
      // A failed read answers with no card data, whatever the device left.
      {Request("ReadMemberCard", read), false, Reply("500", "读卡失败"), "读卡失败"},
      // A print answers without the card number it printed for.
      {Request("PrintMemberCard", print), true, Reply("200", "打印卡成功"), "打印卡成功"},
      {Request("PrintMemberCard", print), false, Reply("500", "打印卡失败"), "打印卡失败"},
  };
  for (const auto& c : cases) {
    RunFolder run;
    device_.succeeds = c.succeeds;
    EXPECT_EQ(server_.Ask(c.request), c.reply) << c.request << c.succeeds;
    // The log holds the request and one outcome line. The reply is left out, so the password pw123
    // that a read returns does not appear there.
    EXPECT_EQ(run.LogEntries(), (std::vector<std::string>{"收到消息: \r\n" + c.request, c.line}))
        << c.request << c.succeeds;
  }
  // Calls are not cleared between these cases. Two writes and two reads take indexes 0 to 3, so
  // index 4 is the first print.
  EXPECT_EQ(device_.Calls()[4], "PrintMemberCard(C2|text)");
  EXPECT_TRUE(server_.MemoLines().empty());
}

TEST_F(MemberMessagesTest, CardValuesAreEscaped) {
  // The fake's card lists number, password, expiry date, guest name and score, whereas ReplyData
  // puts the password last. That is why p&w is second here and last in the expected reply.
  device_.card = {"<CardNo>1</CardNo>", "p&w", "a>b", "O'Neil", "\"9\""};
  EXPECT_EQ(server_.Ask(Request("ReadMemberCard", {"0", "1"})),
            Reply("200", "读卡成功",
                  {"&lt;CardNo&gt;1&lt;/CardNo&gt;", "a&gt;b", "O&apos;Neil", "&quot;9&quot;",
                   "p&amp;w"}));
  // The card number comes back from the request as its value, entities decoded, and
  // goes out escaped again.
  EXPECT_EQ(server_.Ask(Request("WriteMemberCard", {"0", "A&amp;B", "", "", ""})),
            Reply("200", "写卡成功", WithCardNo("A&amp;B")));
  // The read above is recorded as well, so the write is the last call. The device receives the
  // decoded A&B.
  EXPECT_EQ(device_.Calls().back(), "WriteMemberCard(A&B||||-1)");
}

TEST_F(MemberMessagesTest, WithoutDeviceEveryOperationFails) {
  TScopedInstall<TBaseMember*> none(Member, nullptr);
  // A failed write still returns C1, because that number comes from the request and needs no
  // device.
  EXPECT_EQ(server_.Ask(Request("WriteMemberCard", {"0", "C1", "a", "b", "c"})),
            Reply("500", "写卡失败", WithCardNo("C1")));
  EXPECT_EQ(server_.Ask(Request("ReadMemberCard", {"0", "1"})), Reply("500", "读卡失败"));
  EXPECT_EQ(server_.Ask(Request("PrintMemberCard", {"0", "C1", "t"})), Reply("500", "打印卡失败"));
  EXPECT_TRUE(device_.Calls().empty());
}

TEST_F(MemberMessagesTest, MalformedRequestsGetNoReplyAndLeaveOnlyTheReceivedLine) {
  // Each operation is sent one child short. A read flag that is no number rejects the whole
  // request, unlike a bad channel, which falls back to -1. The type must also match in case.
  const std::string cases[] = {
      Request("WriteMemberCard", {"0", "C1", "a", "b"}),
      Request("ReadMemberCard", {"0"}),
      Request("ReadMemberCard", {"0", "yes"}),
      Request("ReadMemberCard", {"0", ""}),
      Request("PrintMemberCard", {"0", "C1"}),
      Request("readmembercard", {"0", "1"}),
      Request("", {"0", "1"}),
      "not xml",
      "",
  };
  for (const std::string& request : cases) {
    RunFolder run;
    EXPECT_EQ(server_.Ask(request), std::nullopt) << request;
    EXPECT_EQ(run.LogEntries(), std::vector<std::string>{"收到消息: \r\n" + request}) << request;
  }
  EXPECT_TRUE(device_.Calls().empty());
}

TEST_F(MemberMessagesTest, DeviceErrorEndsWithoutReplyAndReleasesTheLock) {
  device_.error = "card jammed";
  EXPECT_EQ(server_.Ask(Request("ReadMemberCard", {"0", "1"})), std::nullopt);
  // An error raised inside the device call must not leave the lock held, or later device work
  // would be blocked.
  EXPECT_FALSE(DeviceLockHeldElsewhere());
}

class BrokenConnection : public TConnection {
 public:
  void Write(std::string_view) override { throw std::runtime_error("Connection reset by peer"); }
};

TEST_F(MemberMessagesTest, FailedReplyWriteIsDroppedSilently) {
  BrokenConnection connection;
  TMemberMessageHandler handler(nullptr);
  const std::string request = Request("PrintMemberCard", {"0", "C1", "t"});
  EXPECT_NO_THROW(handler.HandleRequest(connection, request));
  // The outcome is logged although the reply could not be sent, but the connection's error text is
  // not, unlike in the hand handler.
  EXPECT_EQ(run_.LogEntries(),
            (std::vector<std::string>{"收到消息: \r\n" + request, "打印卡成功"}));
}

}  // namespace
