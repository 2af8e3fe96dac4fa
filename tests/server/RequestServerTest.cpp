#include <gtest/gtest.h>

#include <asio.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "server/RequestServer.h"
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
    server_ = std::make_unique<TRequestServer>(RecordingFactory(recorder_), options);
    server_->Start(0);
    ASSERT_TRUE(server_->Active());
    ASSERT_NE(server_->Port(), 0);
  }
  std::uint16_t Port() const { return server_->Port(); }

  // Stops the server (which waits for every connection thread) and checks that every
  // handler made was also freed.
  void StopAndCheckHandlersFreed() {
    server_->Stop();
    EXPECT_EQ(recorder_->Created.load(), recorder_->Freed.load());
  }

  // The server still serves a fresh connection.
  void ExpectStillServing() {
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
  const std::string longest(TRequestServer::MaxRequestLength, 'a');
  {
    Client client(Port());
    const Reply reply = client.Ask(longest);
    EXPECT_EQ(reply.outcome, Reply::Received);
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
  client.Send(std::string("keep 1") + '\0' + "second" + '\0');
  EXPECT_EQ(client.ReadReply().text, "reply:keep 1");
  EXPECT_EQ(client.ReadReply().text, "reply:second");
  // KeepConnection stays set until a handler clears it.
  const Reply third = client.Ask("close 3");
  EXPECT_EQ(third.text, "reply:close 3");
  EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
  client.Close();  // the server waits for our end before it closes its socket
  StopAndCheckHandlersFreed();
  EXPECT_EQ(recorder_->Requests(), (std::vector<std::string>{"keep 1", "second", "close 3"}));
}

TEST_F(ServerFixture, ClosedConnectionDiscardsTheSecondRequest) {
  struct Case {
    const char* name;
    bool honourKeepConnection;
    const char* first;
  };
  const Case cases[] = {
      {"handler does not ask to keep it", true, "plain"},
      {"server of a kind that never keeps connections", false, "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = std::make_shared<Recorder>();
    StartServer(c.honourKeepConnection);
    Client client(Port());
    client.Send(std::string(c.first) + '\0' + "second" + '\0');
    EXPECT_EQ(client.ReadReply().text, std::string("reply:") + c.first);
    EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
    client.Close();
    StopAndCheckHandlersFreed();
    EXPECT_EQ(recorder_->Requests(), std::vector<std::string>{c.first});
  }
}

TEST_F(ServerFixture, HandlerThatRaisesOnKeptConnectionClosesIt) {
  StartServer(true);
  Client client(Port());
  client.Send(std::string("keep") + '\0' + "throw" + '\0' + "after" + '\0');
  EXPECT_EQ(client.ReadReply().text, "reply:keep");
  const Reply afterThrow = client.ReadReply();
  EXPECT_TRUE(loopback::IsClosed(afterThrow));
  EXPECT_EQ(afterThrow.text, "");
  ExpectStillServing();
  client.Close();
  StopAndCheckHandlersFreed();
  EXPECT_EQ(recorder_->Requests(), (std::vector<std::string>{"keep", "throw", "hello"}));
}

TEST_F(ServerFixture, PeerThatClosesMidRequestGetsNothingAndHandlerIsNotCalled) {
  StartServer(true);
  {
    Client client(Port());
    client.Send("<DoorRequest type=\"ReadCard\">");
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
  Client idle(Port());
  Client partial(Port());
  partial.Send("a request without its end");
  Client kept(Port());
  EXPECT_EQ(kept.Ask("keep").text, "reply:keep");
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
    second.Start(first.Port());
    FAIL() << "a second server bound the same port";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::address_in_use);
    EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.Port(), 0);
  EXPECT_NO_THROW(second.Stop());
}

TEST(RequestServer, StopTimeoutIsReportedAndLateThreadsKeepWhatTheyUse) {
  auto recorder = std::make_shared<Recorder>();
  // The factory holds the only other reference to `captured`: it must outlive the
  // server object for as long as a connection thread runs.
  auto captured = std::make_shared<int>(42);
  std::weak_ptr<int> watch = captured;
  TRequestServerOptions options;
  options.HonourKeepConnection = true;
  options.StopWait = 300ms;
  options.StopCheckInterval = 50ms;
  auto server = std::make_unique<TRequestServer>(
      [recorder, captured] { return std::make_unique<RecordingHandler>(recorder); }, options);
  captured.reset();
  server->Start(0);

  Client client(server->Port());
  client.Send(std::string("block") + '\0');
  ASSERT_TRUE(recorder->WaitUntilBlocked());
  EXPECT_THROW(server->Stop(), TServerStopTimeout);
  server.reset();
  EXPECT_FALSE(watch.expired());

  // The handler wakes up after the server is gone; its reply can no longer be
  // written, and its thread ends on its own, releasing what it held.
  recorder->Release();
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
  EXPECT_THROW(server.Start(0), std::logic_error);
}

// The server's own log lines, collected from its threads.
class LogLines {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until there are `count` lines; false after 10 s.
  bool WaitForLines(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// What the handlers of one GateServer share: the requests they saw, the replies that
// could not be written, and a gate that holds a handler until it is released.
class Gate {
 public:
  void Add(const std::string& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void AddWriteError(std::error_code error) {
    std::lock_guard lock(mutex_);
    writeErrors_.push_back(error);
  }
  std::vector<std::error_code> WriteErrors() {
    std::lock_guard lock(mutex_);
    return writeErrors_;
  }
  void Hold() {
    std::unique_lock lock(mutex_);
    blocked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until a handler is held; false after 10 s.
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return blocked_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<std::error_code> writeErrors_;
  bool blocked_ = false;
  bool released_ = false;
};

// Keeps every connection open and records each request; "wait..." is held at the
// gate and then replies, "hold..." is held and replies nothing, "bulk N" replies N
// bytes and its NUL, anything else replies at once. A reply that cannot be written is
// recorded, as the real handlers log it, and does not leave the handler.
class GateHandler : public TMessageHandler {
 public:
  explicit GateHandler(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

  void HandleRequest(TConnection& connection, const std::string& request) override {
    gate_->Add(request);
    connection.KeepConnection = true;
    if (request.starts_with("wait") || request.starts_with("hold"))
      gate_->Hold();
    if (request.starts_with("hold"))
      return;
    std::string reply = "reply:" + request.substr(0, 40);
    if (request.starts_with("bulk "))
      reply.assign(std::stoul(request.substr(5)), 'x');
    try {
      connection.Write(reply + '\0');
    } catch (const std::system_error& error) {
      gate_->AddWriteError(error.code());
    }
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// A started server on a loopback port that keeps connections, with a gate handler,
// writing its log lines into `log`.
struct GateServer {
  explicit GateServer(TRequestServerOptions options = {}) {
    options.HonourKeepConnection = true;
    options.Log = log->Sink();
    server = std::make_unique<TRequestServer>(
        [gate = gate] { return std::make_unique<GateHandler>(gate); }, options);
    server->Start(0);
  }
  std::uint16_t Port() const { return server->Port(); }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
  std::unique_ptr<TRequestServer> server;
};

// The number of bytes in a dropped-data log line that gives `reason`; nullopt for any
// other line.
std::optional<std::size_t> DroppedBytes(const std::string& line, const std::string& reason) {
  const std::string prefix = reason + "，丢弃未处理的数据";
  const std::string suffix = "字节";
  if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
      line.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  const std::string digits =
      line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoul(digits);
}

// Sends a request and reads the reply; a send that fails because the server has
// closed already counts as a closed connection.
Reply AskOrClosed(Client& client, const std::string& request) {
  try {
    client.Send(request + '\0');
  } catch (const std::system_error& error) {
    return {Reply::Closed, "", error.code()};
  }
  return client.ReadReply();
}

bool HasIpv6Loopback() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  std::error_code ec;
  probe.open(asio::ip::tcp::v6(), ec);
  if (!ec)
    probe.bind({asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

TEST(RequestServerCutShort, RequestsReceivedBehindTheCurrentOneAreDroppedOnceThePeerHasGone) {
  struct Case {
    const char* name;
    const char* first;
    bool reset;  // otherwise closed the ordinary way
    const char* reason;
  };
  const Case cases[] = {
      {"reset while the first is served; its reply fails", "wait", true, "返回数据发送失败"},
#ifndef _WIN32
      // Winsock tells of a peer's end (reset or close) behind unread data only when a
      // later write fails: there, one more request runs before the rest is dropped.
      {"reset while the first is served, which replies nothing", "hold", true, "连接已断开"},
      {"closed while the first is served; its reply is written", "wait", false, "连接已断开"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateServer server;
    // 39 requests of an IssueCard's size behind the first: more than one read of the server takes.
    std::string behind;
    for (int i = 1; i < 40; ++i) {
      std::string request = "<DoorRequest type=\"IssueCard\"> room " + std::to_string(i) + " ";
      request.resize(300, '.');
      behind += request + '\0';
    }
    Client client(server.Port());
    client.Send(std::string(c.first) + '\0' + behind);
    ASSERT_TRUE(server.gate->WaitUntilHeld());
    if (c.reset)
      client.Reset();
    else
      client.Close();
    server.gate->Release();

    ASSERT_TRUE(server.log->WaitForLines(1));
    server.server->Stop();
    EXPECT_EQ(server.gate->Requests(), std::vector<std::string>{c.first});
    const std::vector<std::string> lines = server.log->Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::optional<std::size_t> dropped = DroppedBytes(lines[0], c.reason);
    ASSERT_TRUE(dropped.has_value()) << lines[0];
    EXPECT_EQ(*dropped, behind.size()) << lines[0];
  }
}

TEST(RequestServerCutShort, AStopLetsTheRequestInProgressReplyAndStartsNoOther) {
  struct Case {
    const char* name;
    const char* first;
    const char* reply;  // nullptr: none
  };
  const Case cases[] = {
      {"the request in progress replies", "wait", "reply:wait"},
      {"the request in progress replies nothing", "hold", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateServer server;
    Client idle(server.Port());
    EXPECT_EQ(idle.Ask("idle").text, "reply:idle");  // kept open, waiting for a request
    Client busy(server.Port());
    const std::string behind = std::string("second") + '\0' + "third" + '\0';
    busy.Send(std::string(c.first) + '\0' + behind);
    ASSERT_TRUE(server.gate->WaitUntilHeld());

    std::thread stopper([&] { EXPECT_NO_THROW(server.server->Stop()); });
    // The idle connection is closed while the request in progress is still held.
    EXPECT_TRUE(loopback::IsClosed(idle.ReadReply()));
    server.gate->Release();
    if (c.reply != nullptr) {
      EXPECT_EQ(busy.ReadReply().text, c.reply);
    }
    EXPECT_TRUE(loopback::IsClosed(busy.ReadReply()));
    busy.Close();  // the server need not wait for our end before it closes
    stopper.join();

    EXPECT_EQ(server.gate->Requests(), (std::vector<std::string>{"idle", c.first}));
    EXPECT_EQ(server.gate->WriteErrors(), std::vector<std::error_code>{});
    EXPECT_EQ(server.log->Lines(),
              std::vector<std::string>{"服务器正在停止，丢弃未处理的数据" +
                                       std::to_string(behind.size()) + "字节"});
  }
}

TEST(RequestServerCutShort, AReplyThatCannotBeWrittenInTimeEndsTheConnection) {
  TRequestServerOptions options;
  options.SendTimeout = 300ms;
  GateServer server(options);
  // A client that never reads, with a small receive buffer: a large reply stalls.
  loopback::ClientSetup setup;
  setup.receiveBuffer = 4096;
  Client client({asio::ip::address_v4::loopback(), server.Port()}, setup);
  const std::size_t bulk = 16u << 20;
  const std::string behind = std::string("after") + '\0';
  client.Send("bulk " + std::to_string(bulk) + '\0' + behind);

  ASSERT_TRUE(server.log->WaitForLines(1));
  const std::vector<std::error_code> errors = server.gate->WriteErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::errc::timed_out) << errors[0].message();
  EXPECT_EQ(server.log->Lines(), std::vector<std::string>{"返回数据发送失败，丢弃未处理的数据" +
                                                          std::to_string(behind.size()) + "字节"});
  // The client gets what went out of the reply, then the end of the connection.
  const Reply rest = client.ReadReply();
  EXPECT_TRUE(loopback::IsClosed(rest));
  EXPECT_LT(rest.text.size(), bulk);

  Client other(server.Port());
  EXPECT_EQ(other.Ask("hello").text, "reply:hello");
  other.Close();
  client.Close();
  server.server->Stop();
  EXPECT_EQ(server.gate->Requests(),
            (std::vector<std::string>{"bulk " + std::to_string(bulk), "hello"}));
}

TEST_F(ServerFixture, ConnectionEndsInOrderWithUnreadInputLeft) {
  struct Case {
    const char* name;
    bool honourKeepConnection;
    std::string first;
    bool replied;
  };
  const Case cases[] = {
      {"closed after its first reply", false, std::string(5000, 'a'), true},
      {"closed after a handler raised", true, "throw" + std::string(5000, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = std::make_shared<Recorder>();
    StartServer(c.honourKeepConnection);
    Client client(Port());
    // The second request is still unread, partly on the server's socket, when the
    // server ends the connection.
    client.Send(c.first + '\0' + std::string(5000, 'b') + '\0');
    if (c.replied) {
      const Reply reply = client.ReadReply();
      EXPECT_EQ(reply.outcome, Reply::Received);
      EXPECT_EQ(reply.text, "reply:" + c.first.substr(0, 40));
    }
    const Reply end = client.ReadReply();
    EXPECT_TRUE(loopback::IsClosed(end));
    EXPECT_EQ(end.error, asio::error::eof) << end.error.message();
    EXPECT_EQ(end.text, "");
    client.Close();
    StopAndCheckHandlersFreed();
    EXPECT_EQ(recorder_->Requests(), std::vector<std::string>{c.first});
  }
}

TEST(RequestServerPeers, OnlyAllowedPeersReachTheHandler) {
  struct Case {
    const char* listen;
    const char* allowed;
    const char* from;
    bool served;
  };
  const Case cases[] = {
      {"", "127.0.0.1", "127.0.0.2", false},
      {"", "127.0.0.1", "127.0.0.1", true},
      {"", "127.0.0.0/30, ::1", "127.0.0.3", true},
      {"", "127.0.0.0/31", "127.0.0.3", false},
      {"", "", "127.0.0.2", true},
      // An IPv4 peer on a socket for IPv6 and IPv4: matched and logged as IPv4.
      {"::", "127.0.0.3", "127.0.0.3", true},
      {"::", "127.0.0.2", "127.0.0.3", false},
      {"::1", "::1", "::1", true},
      {"::1", "127.0.0.1, ::2", "::1", false},
  };
  const bool ipv6 = HasIpv6Loopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " | " + c.allowed + " | " + c.from);
    if (!ipv6 && std::string(c.listen).find(':') != std::string::npos)
      continue;  // no IPv6 on this machine
    auto recorder = std::make_shared<Recorder>();
    LogLines log;
    TRequestServerOptions options;
    options.ListenAddress = c.listen;
    options.AllowedClients = TAddressFilter::Parse(c.allowed);
    options.Log = log.Sink();
    TRequestServer server(RecordingFactory(recorder), options);
    server.Start(0);

    const asio::ip::address from = asio::ip::make_address(c.from);
    loopback::ClientSetup setup;
    setup.local = from;
    Client client({from, server.Port()}, setup);
    const Reply reply = AskOrClosed(client, "hello");
    client.Close();
    server.Stop();
    if (c.served) {
      EXPECT_EQ(reply.text, "reply:hello");
      EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    } else {
      EXPECT_TRUE(loopback::IsClosed(reply));
      EXPECT_EQ(reply.text, "");
      EXPECT_EQ(recorder->Created.load(), 0);
      EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("拒绝来自") + c.from + "的连接"});
    }
  }
}

TEST(RequestServerPeers, AFloodOfRefusedConnectionsIsLoggedOnceAndCountedAtTheStop) {
  auto recorder = std::make_shared<Recorder>();
  LogLines log;
  // A log that hangs on its first line until the flood is over: accepting must not
  // wait for it.
  Gate stuckLog;
  TRequestServerOptions options;
  options.AllowedClients = TAddressFilter::Parse("127.0.0.1");
  options.Log = [&, sink = log.Sink()](const std::string& line) {
    stuckLog.Hold();
    sink(line);
  };
  TRequestServer server(RecordingFactory(recorder), options);
  struct Unstick {
    Gate& gate;
    ~Unstick() { gate.Release(); }
  } unstick{stuckLog};  // also when an assertion ends the test early
  server.Start(0);

  constexpr int kRefused = 300;
  loopback::ClientSetup setup;
  setup.local = asio::ip::make_address("127.0.0.2");
  for (int i = 0; i < kRefused; ++i) {
    Client client({asio::ip::make_address("127.0.0.2"), server.Port()}, setup);
    ASSERT_TRUE(loopback::IsClosed(client.ReadReply())) << i;
  }
  {
    Client allowed(server.Port());
    EXPECT_EQ(allowed.Ask("hello").text, "reply:hello");
  }
  ASSERT_TRUE(stuckLog.WaitUntilHeld());
  stuckLog.Release();
  ASSERT_TRUE(log.WaitForLines(1));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"拒绝来自127.0.0.2的连接"});
  server.Stop();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"拒绝来自127.0.0.2的连接",
                                                   "一分钟内拒绝来自127.0.0.2的连接" +
                                                       std::to_string(kRefused - 1) + "次"}));
  EXPECT_EQ(recorder->Requests(), std::vector<std::string>{"hello"});
}

// A client connecting from `address` to a loopback server on `port`.
std::unique_ptr<Client> ClientFrom(const char* address, std::uint16_t port) {
  loopback::ClientSetup setup;
  setup.local = asio::ip::make_address(address);
  return std::make_unique<Client>(asio::ip::tcp::endpoint{*setup.local, port}, setup);
}

TEST(RequestServerPeers, AConnectionOverItsPeersLimitIsClosedAtOnceWhileTheKeptOneIsServed) {
  auto recorder = std::make_shared<Recorder>();
  LogLines log;
  TRequestServerOptions options;
  options.HonourKeepConnection = true;
  options.MaxConnections = 4;
  options.MaxConnectionsPerPeer = 2;
  options.Log = log.Sink();
  TRequestServer server(RecordingFactory(recorder), options);
  server.Start(0);

  // The PMS's kept connection first, then an idle one up to its address's limit.
  const auto kept = ClientFrom("127.0.0.1", server.Port());
  EXPECT_EQ(kept->Ask("keep 1").text, "reply:keep 1");
  std::vector<std::unique_ptr<Client>> idle;
  idle.push_back(ClientFrom("127.0.0.1", server.Port()));
  for (int i = 0; i < 3; ++i) {
    const auto overPeerLimit = ClientFrom("127.0.0.1", server.Port());
    EXPECT_TRUE(loopback::IsClosed(overPeerLimit->ReadReply())) << i;
  }
  EXPECT_EQ(kept->Ask("keep 2").text, "reply:keep 2");

  // Once the idle one has gone, a new connection from the address is served again.
  idle.clear();
  Reply reply;
  for (int attempt = 0; attempt < 100 && reply.text.empty(); ++attempt) {
    reply = AskOrClosed(*ClientFrom("127.0.0.1", server.Port()), "hello");
    if (reply.text.empty())
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(reply.text, "reply:hello");
  EXPECT_EQ(kept->Ask("close 3").text, "reply:close 3");
  kept->Close();
  server.Stop();
  // The refused peer named once; the further refusals only counted.
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "连接数已达上限，拒绝来自127.0.0.1的连接");
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with("一分钟内因连接数已达上限拒绝来自127.0.0.1的连接"))
        << lines[i];
}

TEST(RequestServerPeers, AFullServerMakesRoomForAPeerHoldingFewerByClosingAnIdleConnection) {
  TRequestServerOptions options;
  options.MaxConnections = 8;
  options.MaxConnectionsPerPeer = 3;
  GateServer gate(options);
  const std::uint16_t port = gate.Port();

  // Four other peers fill the server with two connections each. The first of
  // 127.0.0.2 is performing a request (held at the gate) and has been there longest;
  // the others have each been served once, in this order.
  const auto performing = ClientFrom("127.0.0.2", port);
  performing->Send(std::string("wait in progress") + '\0');
  ASSERT_TRUE(gate.gate->WaitUntilHeld());
  std::vector<std::unique_ptr<Client>> idle;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4",
                              "127.0.0.5", "127.0.0.5"}) {
    idle.push_back(ClientFrom(address, port));
    ASSERT_EQ(idle.back()->Ask("idle").text, "reply:idle") << address;
    // The server notes the wait's start after the reply has gone: a moment between the
    // clients keeps their order on a slow machine too.
    std::this_thread::sleep_for(50ms);
  }

  // The PMS holds none: its connection is served, and the longest-idle connection of
  // a largest holder (127.0.0.2's idle one, not the one performing) is closed.
  const auto pms = ClientFrom("127.0.0.1", port);
  EXPECT_EQ(pms->Ask("issue 1").text, "reply:issue 1");
  EXPECT_TRUE(loopback::IsClosed(idle[0]->ReadReply()));
  // Holding one, fewer than the two of 127.0.0.3 to 127.0.0.5: in again, in place of
  // the longest-idle of those (127.0.0.3's first).
  const auto pmsSecond = ClientFrom("127.0.0.1", port);
  EXPECT_EQ(pmsSecond->Ask("issue 2").text, "reply:issue 2");
  EXPECT_TRUE(loopback::IsClosed(idle[1]->ReadReply()));
  // Holding two, as many as the largest holders: refused, within its own limit of 3.
  const auto pmsThird = ClientFrom("127.0.0.1", port);
  EXPECT_TRUE(loopback::IsClosed(pmsThird->ReadReply()));

  // The request in progress was not cut: its reply comes; the others still serve.
  gate.gate->Release();
  EXPECT_EQ(performing->ReadReply().text, "reply:wait in progress");
  for (std::size_t i = 2; i < idle.size(); ++i)
    EXPECT_EQ(idle[i]->Ask("again").text, "reply:again") << i;
  EXPECT_EQ(pms->Ask("issue 3").text, "reply:issue 3");
  gate.server->Stop();
  EXPECT_EQ(gate.log->Lines(), (std::vector<std::string>{
                                   "连接数已达上限，关闭来自127.0.0.2的空闲连接",
                                   "连接数已达上限，关闭来自127.0.0.3的空闲连接",
                                   "连接数已达上限，拒绝来自127.0.0.1的连接",
                               }));
}

// Many addresses, each holding one connection that never sent a request, fill the
// server with the PMS's kept connection, which has waited longest: a newcomer from yet
// another address is let in by closing one of theirs, never the PMS's.
TEST(RequestServerPeers, AFullServerClosesAPeerNeverServedBeforeThePmsKeptConnection) {
  auto recorder = std::make_shared<Recorder>();
  TRequestServerOptions options;
  options.HonourKeepConnection = true;
  options.MaxConnections = 16;
  TRequestServer server(RecordingFactory(recorder), options);
  server.Start(0);

  const auto pms = ClientFrom("127.0.0.1", server.Port());
  ASSERT_EQ(pms->Ask("keep 1").text, "reply:keep 1");
  std::vector<std::unique_ptr<Client>> others;
  for (int host = 2; host <= 16; ++host)
    others.push_back(ClientFrom(("127.0.0." + std::to_string(host)).c_str(), server.Port()));
  // Newcomers that keep their connections too (served, then idle).
  std::vector<std::unique_ptr<Client>> newcomers;
  for (int host = 17; host <= 20; ++host) {
    newcomers.push_back(ClientFrom(("127.0.0." + std::to_string(host)).c_str(), server.Port()));
    EXPECT_EQ(newcomers.back()->Ask("keep hello").text, "reply:keep hello") << host;
  }
  EXPECT_EQ(pms->Ask("keep 2").text, "reply:keep 2");
  // The newcomers took the places of the others that had waited longest.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(loopback::IsClosed(others[i]->ReadReply())) << i;
  server.Stop();
}

// A full server never closes a connection that has received part of a request: the
// rest of it, sent after a newcomer was let in, gets its reply.
TEST(RequestServerPeers, AFullServerNeverClosesAConnectionHoldingPartOfARequest) {
  auto recorder = std::make_shared<Recorder>();
  TRequestServerOptions options;
  options.HonourKeepConnection = true;
  options.MaxConnections = 4;
  TRequestServer server(RecordingFactory(recorder), options);
  server.Start(0);

  std::vector<std::unique_ptr<Client>> peers;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
    peers.push_back(ClientFrom(address, server.Port()));
  // The one that has waited longest begins its request.
  peers[0]->Send("keep half");
  const auto newcomer = ClientFrom("127.0.0.6", server.Port());
  EXPECT_EQ(newcomer->Ask("hello").text, "reply:hello");
  peers[0]->Send(std::string(", the rest") + '\0');
  EXPECT_EQ(peers[0]->ReadReply().text, "reply:keep half, the rest");
  // The next longest waiting made room instead.
  EXPECT_TRUE(loopback::IsClosed(peers[1]->ReadReply()));
  server.Stop();
}

TEST(RequestServerPeers, ListensOnlyOnItsListenAddress) {
  struct Case {
    const char* listen;
    const char* reached;
    const char* missed;
  };
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.2", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "::1"},
      {"::1", "::1", "127.0.0.1"},
  };
  const bool ipv6 = HasIpv6Loopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    if (!ipv6 && (std::string(c.listen) + c.missed).find(':') != std::string::npos)
      continue;
    auto recorder = std::make_shared<Recorder>();
    TRequestServerOptions options;
    options.ListenAddress = c.listen;
    TRequestServer server(RecordingFactory(recorder), options);
    server.Start(0);
    {
      Client client({asio::ip::make_address(c.reached), server.Port()}, {});
      EXPECT_EQ(client.Ask("hello").text, "reply:hello");
    }
    EXPECT_THROW(Client({asio::ip::make_address(c.missed), server.Port()}, {}), std::system_error);
    server.Stop();
  }
}

TEST(RequestServerPeers, ListenAddressThatIsNoAddressIsAnError) {
  for (const char* text : {"127.0.0.300", "localhost", "::1::2", " 127.0.0.1x"}) {
    SCOPED_TRACE(text);
    TRequestServerOptions options;
    options.ListenAddress = text;
    TRequestServer server(RecordingFactory(std::make_shared<Recorder>()), options);
    try {
      server.Start(0);
      ADD_FAILURE() << "started";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("\"") + text + "\""), std::string::npos)
          << error.what();
    }
    EXPECT_FALSE(server.Active());
  }
}

}  // namespace
