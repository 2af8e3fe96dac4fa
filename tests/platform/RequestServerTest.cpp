/*
 * Runs TRequestServer on real loopback connections and checks how it splits, answers and refuses
 * requests and how it stops. A request is the bytes up to a NUL; the server decodes them and
 * passes them to a handler made by its factory, whose reply goes back to the peer. The tests watch
 * both ends: the client shows what the peer receives, and a shared recorder shows which requests
 * reached a handler and how many handlers were made and freed. The fixture's tests stop the server
 * before they read the recorder, because stopping waits for the connection threads and so makes
 * the record final.
 */
#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/RequestServer.h"
#include "support/LoopbackClient.h"
#include "support/RecordingHandler.h"

namespace {

using loopback::Client;
using loopback::Reply;
using namespace std::chrono_literals;

// A started server on a free loopback port with a recording handler.
class ServerFixture : public ::testing::Test {
 protected:
  void StartServer(bool honourKeepConnection) {
    TRequestServerOptions options;
    options.HonourKeepConnection = honourKeepConnection;
    // The factory is given the recorder as it is now, so a test that wants a new recorder must set
    // it before calling this.
    server_ = std::make_unique<TRequestServer>(RecordingFactory(recorder_), options);
    // Port 0 lets the system choose a free port, which Port() must then report; a fixed number
    // could already be taken.
    server_->Start(0);
    ASSERT_TRUE(server_->Active());
    ASSERT_NE(server_->Port(), 0);
  }
  std::uint16_t Port() const { return server_->Port(); }

  // Stops the server (which waits for every connection thread) and checks that every
  // handler made was also freed.
  void StopAndCheckHandlersFreed() {
    // The counts can be compared only after Stop, since a running connection thread may still own
    // a handler.
    server_->Stop();
    EXPECT_EQ(recorder_->Created.load(), recorder_->Freed.load());
  }

  // The server still serves a fresh connection.
  void ExpectStillServing() {
    // This request is recorded too, which is why the lists expected by callers end with "hello".
    Client client(Port());
    const Reply reply = client.Ask("hello");
    EXPECT_EQ(reply.outcome, Reply::Received);
    EXPECT_EQ(reply.text, "reply:hello");
  }

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<TRequestServer> server_;
};

TEST_F(ServerFixture, RequestOfTheLengthLimitIsHandledAndOneByteMoreIsRefused) {
  StartServer(false);
  // The limit is on the request's own bytes: exactly this many are handled, and one more closes
  // the connection without a reply.
  const std::string longest(TRequestServer::MaxRequestLength, 'a');
  {
    Client client(Port());
    const Reply reply = client.Ask(longest);
    EXPECT_EQ(reply.outcome, Reply::Received);
    // The reply repeats only the first 40 characters, so the full text is checked through the
    // recorder below.
    EXPECT_EQ(reply.text, "reply:" + longest.substr(0, 40));
  }
  {
    Client client(Port());
    const Reply reply = client.Ask(longest + "a");
    EXPECT_TRUE(loopback::IsClosed(reply));
    EXPECT_EQ(reply.text, "");
  }
  ExpectStillServing();
  StopAndCheckHandlersFreed();
  const std::vector<std::string> requests = recorder_->Requests();
  // Two entries, not three: the refused request never reached a handler. ASSERT also guards the
  // indexing that follows.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], longest);
  EXPECT_EQ(requests[1], "hello");
}

TEST_F(ServerFixture, EndlessRequestWithoutNulIsRefusedWithoutWaitingForTheNul) {
  StartServer(true);
  Client client(Port());
  // Far more than the limit and no NUL: the server refuses once the limit is passed,
  // so the connection closes although the peer never ends its request.
  const std::string chunk(64 * 1024, 'x');
  std::error_code ec;
  // At most 64 chunks of 64 KiB, 4 MiB in all, and the loop ends at the first error. Sending may
  // also finish without one, as the close may reach the client late, so both ways are accepted.
  for (int i = 0; i < 64 && !ec; ++i) {
    try {
      client.Send(chunk);
    } catch (const std::system_error& e) {
      ec = e.code();  // the server closed while we were still sending
    }
  }
  EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
  ExpectStillServing();
  StopAndCheckHandlersFreed();
  EXPECT_EQ(recorder_->Requests(), std::vector<std::string>{"hello"});
}

TEST_F(ServerFixture, KeptConnectionAnswersRequestsSentBackToBackInOrder) {
  StartServer(true);
  Client client(Port());
  // Both requests go out in one send, so the server must cut at the NUL and keep the remaining
  // bytes for the next request.
  client.Send(std::string("keep 1") + '\0' + "second" + '\0');
  EXPECT_EQ(client.ReadReply().text, "reply:keep 1");
  EXPECT_EQ(client.ReadReply().text, "reply:second");
  // KeepConnection stays set until a handler clears it.
  const Reply third = client.Ask("close 3");
  EXPECT_EQ(third.text, "reply:close 3");
  EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
  StopAndCheckHandlersFreed();
  EXPECT_EQ(recorder_->Requests(), (std::vector<std::string>{"keep 1", "second", "close 3"}));
}

TEST_F(ServerFixture, ClosedConnectionDiscardsTheSecondRequest) {
  struct Case {
    const char* name;
    bool honourKeepConnection;
    const char* first;
  };
  // The first case leaves the choice to the handler, which does not ask. In the second the handler
  // does ask, but the server's option overrules it.
  const Case cases[] = {
      {"handler does not ask to keep it", true, "plain"},
      {"server of a kind that never keeps connections", false, "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, set before the server starts, keeps the requests of one case
    // out of the next.
    recorder_ = std::make_shared<Recorder>();
    StartServer(c.honourKeepConnection);
    Client client(Port());
    client.Send(std::string(c.first) + '\0' + "second" + '\0');
    EXPECT_EQ(client.ReadReply().text, std::string("reply:") + c.first);
    EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
    StopAndCheckHandlersFreed();
    EXPECT_EQ(recorder_->Requests(), std::vector<std::string>{c.first});
  }
}

TEST_F(ServerFixture, HandlerThatRaisesOnKeptConnectionClosesIt) {
  StartServer(true);
  Client client(Port());
  // All three requests are sent before any reply is read, so "after" may already have arrived when
  // the handler raises, and must still be dropped.
  client.Send(std::string("keep") + '\0' + "throw" + '\0' + "after" + '\0');
  EXPECT_EQ(client.ReadReply().text, "reply:keep");
  const Reply afterThrow = client.ReadReply();
  EXPECT_TRUE(loopback::IsClosed(afterThrow));
  EXPECT_EQ(afterThrow.text, "");
  ExpectStillServing();
  StopAndCheckHandlersFreed();
  // "throw" is listed because the handler received it before raising, although no reply was sent
  // for it.
  EXPECT_EQ(recorder_->Requests(), (std::vector<std::string>{"keep", "throw", "hello"}));
}

TEST_F(ServerFixture, PeerThatClosesMidRequestGetsNothingAndHandlerIsNotCalled) {
  StartServer(true);
  {
    Client client(Port());
    client.Send("<DoorRequest type=\"ReadCard\">");
    // Ends only the sending direction: the server sees the end of input without a NUL, while the
    // client can still read whatever is sent back.
    client.ShutdownSend();
    const Reply reply = client.ReadReply();
    EXPECT_TRUE(loopback::IsClosed(reply));
    EXPECT_EQ(reply.text, "");
  }
  {
    // The same after a first request was answered on a kept connection.
    Client client(Port());
    EXPECT_EQ(client.Ask("keep").text, "reply:keep");
    client.Send("half a request");
    client.ShutdownSend();
    EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
  }
  ExpectStillServing();
  StopAndCheckHandlersFreed();
  EXPECT_EQ(recorder_->Requests(), (std::vector<std::string>{"keep", "hello"}));
}

TEST_F(ServerFixture, RequestBytesAreDecodedBeforeTheHandlerSeesThem) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // One invalid sequence empties the whole request, not just the bad part: "abc" followed by a cut
  // character arrives as "". The handler is still called and a reply still sent.
  const Case cases[] = {
      {"Chinese", "\xE5\xBC\xA0\xE4\xB8\x89", "\xE5\xBC\xA0\xE4\xB8\x89"},
      {"four-byte character", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"},
      {"truncated sequence", "abc\xE5\xBC", ""},
      {"bad following byte", "abc\xC3\x28xyz", ""},
      {"empty request", "", ""},
  };
  StartServer(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(Port());
    client.Send(c.bytes + '\0');
    // Waiting for each reply before the next connection opens makes the recorded order match the
    // order of the cases.
    EXPECT_EQ(client.ReadReply().outcome, Reply::Received);
  }
  StopAndCheckHandlersFreed();
  const std::vector<std::string> requests = recorder_->Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i], cases[i].text) << i;
}

TEST_F(ServerFixture, NothingIsSentOnConnectAndStopClosesIdleConnections) {
  StartServer(true);
  // Three connections that wait for input in different states: nothing sent yet, a request begun,
  // and one already answered and kept.
  Client idle(Port());
  Client partial(Port());
  partial.Send("a request without its end");
  Client kept(Port());
  EXPECT_EQ(kept.Ask("keep").text, "reply:keep");
  // Running into the timeout is the expected result: it shows that the server sends nothing by
  // itself.
  EXPECT_EQ(idle.ReadReply(200ms).outcome, Reply::TimedOut);

  // Stop closes the three connections and so ends their threads well within the
  // stop wait; a thread still waiting to read would make it throw.
  EXPECT_NO_THROW(server_->Stop());
  EXPECT_FALSE(server_->Active());
  for (Client* client : {&idle, &partial, &kept})
    EXPECT_TRUE(loopback::IsClosed(client->ReadReply()));
  EXPECT_EQ(recorder_->Created.load(), recorder_->Freed.load());
  EXPECT_THROW(Client{Port()}, std::system_error);  // no longer listening
}

TEST_F(ServerFixture, ServesConcurrentConnections) {
  StartServer(false);
  constexpr int kClients = 24;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < kClients; ++i) {
    // The number is captured by value, as the loop changes its own copy while the threads run.
    // Each client accepts only its own number, so replies sent to the wrong connection are not
    // counted.
    threads.emplace_back([&, i] {
      Client client(Port());
      if (client.Ask("client " + std::to_string(i)).text == "reply:client " + std::to_string(i))
        ++answered;
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(answered.load(), kClients);
  StopAndCheckHandlersFreed();
}

TEST(RequestServer, PortInUseIsReportedWithTheSocketLayersMessage) {
  auto recorder = std::make_shared<Recorder>();
  TRequestServer first(RecordingFactory(recorder));
  first.Start(0);
  TRequestServer second(RecordingFactory(recorder));
  try {
    // The first server still holds this port, so the bind must fail.
    second.Start(first.Port());
    FAIL() << "a second server bound the same port";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::address_in_use);
    // The exception's text must contain the system's own wording for the error code, not just a
    // general message.
    EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos) << e.what();
  }
  // A failed start leaves the server as if never started: not active, port 0, and Stop does
  // nothing harmful.
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.Port(), 0);
  EXPECT_NO_THROW(second.Stop());
}

TEST(RequestServer, StopTimeoutIsReportedAndLateThreadsKeepWhatTheyUse) {
  auto recorder = std::make_shared<Recorder>();
  // The factory holds the only other reference to `captured`: it must outlive the
  // server object for as long as a connection thread runs.
  auto captured = std::make_shared<int>(42);
  // Shows whether the object is still alive without keeping it alive.
  std::weak_ptr<int> watch = captured;
  auto server = std::make_unique<TRequestServer>(
      [recorder, captured] { return std::make_unique<RecordingHandler>(recorder); },
      TRequestServerOptions{true, 300ms, 50ms});
  captured.reset();
  server->Start(0);

  Client client(server->Port());
  client.Send(std::string("block") + '\0');
  // Stop must not be called before the handler is blocked, or the thread could end in time and no
  // timeout would occur.
  ASSERT_TRUE(recorder->WaitUntilBlocked());
  EXPECT_THROW(server->Stop(), TServerStopTimeout);
  server.reset();
  // The server is gone, but the blocked thread still holds the factory and with it the captured
  // value.
  EXPECT_FALSE(watch.expired());

  // The handler wakes up after the server is gone; its reply can no longer be
  // written, and its thread ends on its own, releasing what it held.
  recorder->Release();
  // Waits up to 200 times 50 ms, 10 seconds, but goes on as soon as the value is released.
  for (int i = 0; i < 200 && !watch.expired(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(recorder->Created.load(), recorder->Freed.load());
  EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
}

TEST(RequestServer, CannotBeStartedTwice) {
  TRequestServer server(RecordingFactory(std::make_shared<Recorder>()));
  server.Start(0);
  EXPECT_THROW(server.Start(0), std::logic_error);
  server.Stop();
  // Stopping does not make the object usable again: it can be started once in its life, whether it
  // is still running or not.
  EXPECT_THROW(server.Start(0), std::logic_error);
}

}  // namespace
