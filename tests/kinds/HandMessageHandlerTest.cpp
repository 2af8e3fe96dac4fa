/*
 * Sends hand requests over a loopback server to a fake device installed in the global Hand, then
 * compares the XML reply, the calls the device saw and the run log. Request, Reply and ExpectedLog
 * build the input and the two expected outputs, so the cases hold just what differs. Where a test
 * needs a log of its own, it opens a nested RunFolder. The failed-write test skips the server and
 * calls the handler with a connection that throws.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "platform/ScopedInstall.h"
#include "support/FakeKindDevices.h"
#include "support/KindServer.h"
#include "support/RunFolder.h"
#include "support/TempDir.h"

namespace {

// Inserts handNo as it stands, so a case with special characters must pass it already escaped.
std::string Reply(const char* code, const char* message, const std::string& handNo) {
  return std::string("<DoorResponse><RequestID></RequestID><ResultCode>") + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><HandNo>" + handNo +
         "</HandNo></DoorResponse>";
}

std::string Request(const std::string& type) {
  return "<HandRequest type=\"" + type + "\"/>";
}

// The log of one answered or unanswered request whose type was read.
std::vector<std::string> ExpectedLog(const std::string& request,
                                     const std::optional<std::string>& line,
                                     const std::string& reply) {
  // The outcome line falls between the operation and reply entries, and is left out when the type
  // names no operation.
  std::vector<std::string> log = {"收到消息: \r\n" + request, "执行操作->"};
  if (line)
    log.push_back(*line);
  log.push_back("返回数据:" + reply);
  log.push_back("完成一次操作");
  return log;
}

class HandMessagesTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the server goes before the installation and the
  // fake device its handlers use.
  RunFolder run_;
  FakeHand device_;
  TScopedInstall<TBaseHand*> installed_{Hand, &device_};
  KindServer server_{kHandInterface};
};

TEST_F(HandMessagesTest, OperationsAnswerAndLogTheirOutcome) {
  struct Case {
    const char* type;
    bool succeeds;
    const char* number;  // what the device leaves behind
    const char* call;
    std::string reply;
    // Held apart from the reply because the wordings differ: a failed issue answers 发手牌卡失败 but
    // logs 发手牌失败.
    const char* line;
  };
  // Blanks and a tab around ReadHand do not stop it from being recognised. A failed read or erase
  // answers with an empty HandNo, although the device holds R2 or E2.
  const Case cases[] = {
      {"IssueHand", true, "H7", "IssueHand()", Reply("200", "写手牌卡成功", "H7"), "写手牌卡成功"},
      // A failed issue still answers with whatever number the device left.
      {"IssueHand", false, "H8", "IssueHand()", Reply("500", "发手牌卡失败", "H8"), "发手牌失败"},
      {"  ReadHand\t", true, "R1", "ReadHand()", Reply("200", "读手牌卡成功", "R1"),
       "读手牌成功，卡号为：R1"},
      {"ReadHand", false, "R2", "ReadHand()", Reply("500", "读手牌卡失败", ""), "读手牌失败"},
      // The erase messages end with a blank in the reply but not in the log.
      {"EraseHand", true, "E1", "EraseHand()", Reply("200", "注销手牌成功 ", "E1"), "注销手牌成功"},
      {"EraseHand", false, "E2", "EraseHand()", Reply("500", "注销手牌失败 ", ""), "注销手牌失败"},
  };
  for (const Case& c : cases) {
    RunFolder run;
    // Calls accumulate, so without this the comparison with a single call would fail from the
    // second case on.
    device_.ClearCalls();
    device_.succeeds = c.succeeds;
    device_.handNo = c.number;
    const std::string request = Request(c.type);
    EXPECT_EQ(server_.Ask(request), c.reply) << c.type << c.succeeds;
    EXPECT_EQ(device_.Calls(), std::vector<std::string>{c.call});
    EXPECT_EQ(run.LogEntries(), ExpectedLog(request, c.line, c.reply)) << c.type << c.succeeds;
  }
  EXPECT_TRUE(device_.LockAlwaysHeld());
  EXPECT_TRUE(server_.MemoLines().empty());
}

TEST_F(HandMessagesTest, HandNumberIsEscapedInTheReplyAndLoggedAsRead) {
  // Contains all five characters that XML escapes. The reply must carry them as entities, while
  // the log keeps the raw text.
  device_.handNo = "<HandNo>9</HandNo>&'\"";
  const std::string reply =
      Reply("200", "读手牌卡成功", "&lt;HandNo&gt;9&lt;/HandNo&gt;&amp;&apos;&quot;");
  EXPECT_EQ(server_.Ask(Request("ReadHand")), reply);
  EXPECT_EQ(run_.LogEntries(),
            ExpectedLog(Request("ReadHand"), "读手牌成功，卡号为：<HandNo>9</HandNo>&'\"", reply));
}

TEST_F(HandMessagesTest, WithoutDeviceEveryOperationFails) {
  // Replaces the fixture's installation for this test. The fake still holds "never", so that text
  // in a reply would show it had been used.
  TScopedInstall<TBaseHand*> none(Hand, nullptr);
  device_.handNo = "never";
  EXPECT_EQ(server_.Ask(Request("IssueHand")), Reply("500", "发手牌卡失败", ""));
  EXPECT_EQ(server_.Ask(Request("ReadHand")), Reply("500", "读手牌卡失败", ""));
  EXPECT_EQ(server_.Ask(Request("EraseHand")), Reply("500", "注销手牌失败 ", ""));
  EXPECT_TRUE(device_.Calls().empty());
}

TEST_F(HandMessagesTest, OnlyTheTypeIsReadAndRequestIDStaysEmpty) {
  // The root name is free and TYPE matches in capitals. H1 is the fake's own number, so neither
  // the request's HandNo X nor its RequestID 5 reaches the reply.
  const std::string request =
      "<Anything TYPE=\"IssueHand\" RequestID=\"5\"><RequestID>5</RequestID>"
      "<HandNo>X</HandNo></Anything>";
  EXPECT_EQ(server_.Ask(request), Reply("200", "写手牌卡成功", "H1"));
}

TEST_F(HandMessagesTest, TypeThatNamesNoOperationIsLoggedButNotAnswered) {
  // Nothing is sent, yet the log still records a reply whose fields are all empty.
  const std::string empty = Reply("", "", "");
  // Unlike the attribute's name, its value must match in case, and a blank inside it is not
  // dropped.
  for (const char* type : {"readhand", "Read Hand", "", "IssueCard"}) {
    RunFolder run;
    const std::string request = Request(type);
    EXPECT_EQ(server_.Ask(request), std::nullopt) << type;
    EXPECT_EQ(run.LogEntries(), ExpectedLog(request, std::nullopt, empty)) << type;
  }
  EXPECT_EQ(server_.Ask("<HandRequest/>"), std::nullopt);
  EXPECT_TRUE(device_.Calls().empty());
}

TEST_F(HandMessagesTest, UnreadableRequestOrDeviceErrorEndsWithoutReply) {
  // Empty text, plain text, an unclosed element and two roots all end before the 执行操作 entry is
  // written.
  for (const char* request : {"", "not xml", "<a type=\"ReadHand\">", "<a/><b/>"}) {
    RunFolder run;
    EXPECT_EQ(server_.Ask(request), std::nullopt) << request;
    EXPECT_EQ(run.LogEntries(), std::vector<std::string>{std::string("收到消息: \r\n") + request});
  }
  // The device error comes later than a parse error: the 执行操作 entry is already logged, but no
  // outcome, reply or completion entry follows.
  device_.error = "tag jammed";
  RunFolder run;
  EXPECT_EQ(server_.Ask(Request("EraseHand")), std::nullopt);
  EXPECT_EQ(run.LogEntries(),
            (std::vector<std::string>{"收到消息: \r\n" + Request("EraseHand"), "执行操作->"}));
  // The lock has to be released on the error path too, or the next user of a device would be
  // blocked.
  EXPECT_FALSE(DeviceLockHeldElsewhere());
}

// A connection whose every write fails.
class BrokenConnection : public TConnection {
 public:
  void Write(std::string_view) override { throw std::runtime_error("Connection reset by peer"); }
};

TEST_F(HandMessagesTest, FailedReplyWriteIsLoggedAndTheHandlingFinishes) {
  BrokenConnection connection;
  THandMessageHandler handler(nullptr);
  const std::string request = Request("IssueHand");
  EXPECT_NO_THROW(handler.HandleRequest(connection, request));
  const std::string reply = Reply("200", "写手牌卡成功", "H1");
  // The write error's text stands before the reply entry, so the reply is logged after the attempt
  // to send it, whether or not that succeeded.
  EXPECT_EQ(run_.LogEntries(), (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->",
                                                         "写手牌卡成功", "Connection reset by peer",
                                                         "返回数据:" + reply, "完成一次操作"}));
}

}  // namespace
