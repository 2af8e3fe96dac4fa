/*
 * Runs TInterfaceServer over real loopback connections and checks the lines it shows, which
 * connections it keeps or closes, and what is left after a failed start or a stop that times out.
 * The per-kind titles and ports and the arithmetic of the connection limits are checked without a
 * server. Settings reach the server through the run folder's Sys(), so a test fills them in before
 * Start. Handlers share one Recorder with the test, which thus sees the requests and can hold one
 * up.
 */
#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceServerUnit.h"
#include "messages/InfoMemo.h"
#include "platform/IniFile.h"
#include "support/LoopbackClient.h"
#include "support/RecordingHandler.h"
#include "support/RunFolder.h"

namespace {

using loopback::Client;
using loopback::FreePort;
using namespace std::chrono_literals;

class TestMemo : public TInfoMemo {
 public:
  void AppendLine(const std::string& line) override {
    // The hook runs before the line is stored and outside the lock, so it sees the server exactly
    // as it is when the line is announced and may call Lines() without a deadlock.
    if (OnAppend)
      OnAppend();
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::function<void()> OnAppend;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Finds out by connecting: a failed connect throws std::system_error, which means that nobody
// listens.
bool SomeoneListensOn(std::uint16_t port) {
  try {
    Client client(port);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

class InterfaceServerTest : public ::testing::Test {
 protected:
  // The returned factory holds `this`, so a server using it must be gone before the fixture; the
  // servers here are locals of the test body and are destroyed first.
  THandlerFactory Factory() {
    return [this](TInfoMemo* memo) {
      handlerMemos_.push_back(memo);  // one connection at a time in these tests
      return std::make_unique<RecordingHandler>(recorder_);
    };
  }

  RunFolder folder_;
  TestMemo memo_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::vector<TInfoMemo*> handlerMemos_;
};

TEST_F(InterfaceServerTest, KindsHaveTheirTitlesPortsAndStartLines) {
  // Four different values, so that a kind that reads another kind's setting fails.
  folder_.Sys().DoorlockPortNo = 1001;
  folder_.Sys().PolicePortNo = 1002;
  folder_.Sys().MemberPortNo = 1003;
  folder_.Sys().HandPortNo = 1004;
  struct Case {
    int kind;
    const char* title;
    const char* startLine;
    std::int32_t port;
  };
  const Case cases[] = {
      {1, "岚序PMS门锁接口", "门锁接口监听服务器已经启动...", 1001},
      {2, "岚序PMS公安接口", "公安接口监听服务器已经启动...", 1002},
      {3, "岚序PMS会员卡接口", "会员卡接口监听服务器已经启动...", 1003},
      {4, "岚序PMS手牌接口", "手牌接口监听服务器已经启动...", 1004},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterfaceTitle(c.kind), c.title);
    EXPECT_EQ(InterfaceStartLine(c.kind), c.startLine);
    EXPECT_EQ(InterfacePortNo(c.kind), std::optional<std::int32_t>(c.port));
  }
  // For an unknown kind these three functions return empty text or no port; they do not throw.
  for (int kind : {0, 5, -1}) {
    EXPECT_EQ(InterfaceTitle(kind), "");
    EXPECT_EQ(InterfaceStartLine(kind), "");
    EXPECT_EQ(InterfacePortNo(kind), std::nullopt);
  }
}

TEST_F(InterfaceServerTest, DoorlockServerShowsItsLinesAndKeepsConnections) {
  const std::uint16_t port = FreePort();
  folder_.Sys().DoorlockPortNo = port;
  // Starts as true so that the check below also fails if the hook never ran.
  bool listeningAtStartLine = true;
  memo_.OnAppend = [&] {
    listeningAtStartLine = SomeoneListensOn(port);
    memo_.OnAppend = nullptr;
  };
  TInterfaceServer server;
  server.Start(kDoorlockInterface, &memo_, Factory());
  EXPECT_FALSE(listeningAtStartLine) << "the start line comes before the port is bound";
  EXPECT_TRUE(server.Active());
  EXPECT_EQ(server.Port(), port);

  Client client(port);
  EXPECT_EQ(client.Ask("keep").text, "reply:keep");
  // The second answer on the same connection shows that a door-lock connection outlives its reply.
  EXPECT_EQ(client.Ask("again").text, "reply:again");
  server.Stop();
  EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
  EXPECT_EQ(memo_.Lines(), (std::vector<std::string>{"门锁接口监听服务器已经启动...",
                                                     "接口监听服务器已经停止。"}));
  // A third handler is made when the connection was back waiting for a request.
  ASSERT_GE(handlerMemos_.size(), 2u);
  for (TInfoMemo* memo : handlerMemos_)
    EXPECT_EQ(memo, &memo_);
  server.Stop();  // once only
  EXPECT_EQ(memo_.Lines().size(), 2u);
}

TEST_F(InterfaceServerTest, OtherKindsCloseEveryConnectionAfterItsReply) {
  for (int kind : {kPoliceInterface, kMemberInterface, kHandInterface}) {
    SCOPED_TRACE(kind);
    // All three settings get the same free port, so the kind under test finds it whichever setting
    // it reads.
    folder_.Sys().PolicePortNo = folder_.Sys().MemberPortNo = folder_.Sys().HandPortNo = FreePort();
    TInterfaceServer server;
    server.Start(kind, nullptr, Factory());
    Client client(server.Port());
    // Both requests, each ended by a NUL, go out in one write. Only the first is answered: the
    // connection closes although another request has already been sent.
    client.Send(std::string("keep") + '\0' + "second" + '\0');
    EXPECT_EQ(client.ReadReply().text, "reply:keep");
    EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
    client.Close();  // the server waits for our end before it closes its socket
    server.Stop();
  }
}

TEST_F(InterfaceServerTest, PortInUseIsReportedAfterTheStartLine) {
  asio::io_context io;
  // Port 0 lets the system pick a free port; the acceptor then holds it on all IPv4 addresses
  // until the test ends.
  asio::ip::tcp::acceptor occupant(io, {asio::ip::address_v4::any(), 0});
  folder_.Sys().DoorlockPortNo = occupant.local_endpoint().port();
  TInterfaceServer server;
  try {
    server.Start(kDoorlockInterface, &memo_, Factory());
    FAIL() << "started on a port in use";
  } catch (const std::system_error& e) {
    // The text must contain the system's own wording for the error code, whatever else it says.
    EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.Port(), 0);
  // The start line was shown before the bind failed, so Stop still writes the stop line to match
  // it, although the server never became active.
  server.Stop();
  EXPECT_EQ(memo_.Lines(), (std::vector<std::string>{"门锁接口监听服务器已经启动...",
                                                     "接口监听服务器已经停止。"}));
}

TEST_F(InterfaceServerTest, PortSettingOutsideTheTcpRangeIsAnError) {
  // The values next to the valid range 1 to 65535. Cut to 16 bits, 65536 would become 0 (any free
  // port) and -1 would become 65535, so the range has to be checked before the conversion.
  for (std::int32_t setting : {0, -1, 65536}) {
    folder_.Sys().HandPortNo = setting;
    TestMemo memo;
    TInterfaceServer server;
    EXPECT_THROW(server.Start(kHandInterface, &memo, Factory()), std::out_of_range) << setting;
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(memo.Lines(), std::vector<std::string>{"手牌接口监听服务器已经启动..."});
  }
}

TEST(ConnectionLimits, FollowTheDescriptorLimitAndTheSettings) {
  struct Case {
    std::int32_t max;
    std::int32_t perClient;
    std::optional<std::size_t> descriptors;
    std::size_t total;
    std::size_t perClientLimit;
  };
  // A setting of 0 leaves the choice to the program. With 128 descriptors the total is 64 and one
  // client gets a quarter, 16; a per-client setting of 500 is cut to the total, 64. A total of 2
  // would give 2 / 4 = 0, so the share is raised to 1. Without a descriptor limit a setting of
  // 9000 stands, and the share is 2250.
  const Case cases[] = {
      {0, 0, 1024, 1024 - kDescriptorReserve, (1024 - kDescriptorReserve) / 4},
      {0, 0, 128, 64, 16},
      {100, 0, 1024, 100, 25},
      // Never more than the descriptors allow, whatever the setting says.
      {5000, 0, 128, 64, 16},
      {0, 500, 128, 64, 64},
      {0, 10, 128, 64, 10},
      {2, 0, 1024, 2, 1},
      // A limit too low for the reserve still takes one connection.
      {0, 0, 10, 1, 1},
      {0, 0, std::nullopt, kConnectionsWithoutDescriptorLimit,
       kConnectionsWithoutDescriptorLimit / 4},
      {9000, 0, std::nullopt, 9000, 2250},
  };
  for (const Case& c : cases) {
    const TConnectionLimits limits = ConnectionLimitsFor(c.max, c.perClient, c.descriptors);
    EXPECT_EQ(limits.Total, c.total) << c.max << " " << c.perClient;
    EXPECT_EQ(limits.PerClient, c.perClientLimit) << c.max << " " << c.perClient;
  }
  // Negative settings are refused, not taken as "no limit".
  EXPECT_THROW(ConnectionLimitsFor(-1, 0, 1024), std::invalid_argument);
  EXPECT_THROW(ConnectionLimitsFor(0, -1, 1024), std::invalid_argument);
}

TEST_F(InterfaceServerTest, UnknownKindStartsNothing) {
  TInterfaceServer server;
  EXPECT_THROW(server.Start(0, &memo_, Factory()), std::invalid_argument);
  // The kind is refused before the start line, so there is no stop line either.
  server.Stop();
  EXPECT_TRUE(memo_.Lines().empty());
}

TEST_F(InterfaceServerTest, StopTimeoutComesAfterTheStopLine) {
  folder_.Sys().DoorlockPortNo = FreePort();
  // The short limit makes Stop give up after 200 ms on a handler that does not return.
  TInterfaceServer server(200ms);
  server.Start(kDoorlockInterface, &memo_, Factory());
  Client client(server.Port());
  client.Send(std::string("block") + '\0');
  // Stop may be called only once the handler is inside the request; earlier, it could finish in
  // time and throw nothing.
  ASSERT_TRUE(recorder_->WaitUntilBlocked());
  EXPECT_THROW(server.Stop(), TServerStopTimeout);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(memo_.Lines().back(), "接口监听服务器已经停止。");
  // Frees the handler so that its thread can end. The client then sees the connection close,
  // without a reply to its late request.
  recorder_->Release();
  EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
}

// The [Server] settings as the interface server takes them from SysOption: where it
// listens, whom it lets in, and where its own lines go (the process log).

class LineMemo : public TInfoMemo {
 public:
  void AppendLine(const std::string& line) override { Lines.push_back(line); }
  std::vector<std::string> Lines;  // one thread in these tests
};

// The recorder is captured by value, so it lives as long as the factory. The memo is ignored, so a
// null one will do.
THandlerFactory KindRecordingFactory(const std::shared_ptr<Recorder>& recorder) {
  return [recorder](TInfoMemo*) { return std::make_unique<RecordingHandler>(recorder); };
}

// An address list of `length` characters: "127.0.0.1, " repeated, blanks, then
// `last`. The settings reader takes at most 2,047 characters of a value.
std::string AddressListOf(std::size_t length, const std::string& last) {
  std::string list;
  while (list.size() + 11 + last.size() <= length)
    list += "127.0.0.1, ";
  return list + std::string(length - list.size() - last.size(), ' ') + last;
}

TEST(InterfaceServerSettings, BadServerSettingIsAStartUpErrorBeforeTheStartLineAndLogged) {
  const struct {
    std::string listenAddress;
    std::string allowedClients;
    const char* key;
    const char* entry;  // quoted in the message; nullptr: the value was too long
  } cases[] = {
      {"", "10.0.0.1, 10.0.0.x", "AllowedClients", "10.0.0.x"},
      {"", "10.0.0.0/40", "AllowedClients", "10.0.0.0/40"},
      {"192.168.1.300", "", "ListenAddress", "192.168.1.300"},
      {"pms.local", "10.0.0.1", "ListenAddress", "pms.local"},
      // Cut at the reader's limit these would read "127.0.0.2/3" (96.0.0.0/3) and
      // "10.0.0.10": valid, and wider or other than written.
      {"", AddressListOf(2048, "127.0.0.2/32"), "AllowedClients", nullptr},
      {"", AddressListOf(2048, "10.0.0.100"), "AllowedClients", nullptr},
      {"", AddressListOf(2047, "10.0.0.100"), "AllowedClients", nullptr},
      {"127.0.0.1" + std::string(2100, ' ') + "x", "", "ListenAddress", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + std::string(" ") + (c.entry != nullptr ? c.entry : "(too long)"));
    RunFolder folder;
    IniFile ini(folder.IniPath());
    // Written to the file and loaded, not set in Sys(), because an overlong value is noticed only
    // while it is read.
    ini.WriteString("Server", "ListenAddress", c.listenAddress);
    ini.WriteString("Server", "AllowedClients", c.allowedClients);
    folder.Sys().Load();
    // Set after Load, which could otherwise replace it with the file's value.
    folder.Sys().DoorlockPortNo = FreePort();
    LineMemo memo;
    TInterfaceServer server;
    std::string what;
    try {
      server.Start(kDoorlockInterface, &memo, KindRecordingFactory(std::make_shared<Recorder>()));
      ADD_FAILURE() << "started";
    } catch (const std::invalid_argument& error) {
      what = error.what();
    }
    EXPECT_TRUE(what.starts_with(std::string(c.key) + " in [Server]: ")) << what;
    // Only the faulty entry is quoted, not the whole list; for an overlong value the message names
    // the limit instead.
    if (c.entry != nullptr)
      EXPECT_NE(what.find(std::string("\"") + c.entry + "\""), std::string::npos) << what;
    else
      EXPECT_NE(what.find("2047"), std::string::npos) << what;
    EXPECT_FALSE(server.Active());
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(memo.Lines.empty()) << memo.Lines.front();
    EXPECT_EQ(folder.LogEntries(), std::vector<std::string>{what});
    server.Stop();
    EXPECT_TRUE(memo.Lines.empty());
  }
}

TEST(InterfaceServerSettings, ServerSettingsJustBelowTheReaderLimitAreTaken) {
  RunFolder folder;
  // 2046 is the longest value accepted: one of exactly 2047 characters, as in the test above,
  // cannot be told from a longer one cut there.
  const std::string list = AddressListOf(2046, "127.0.0.2/32");
  IniFile(folder.IniPath()).WriteString("Server", "AllowedClients", list);
  folder.Sys().Load();
  EXPECT_TRUE(folder.Sys().OverlongServerKeys.empty());
  EXPECT_EQ(folder.Sys().AllowedClients, list);
}

TEST(InterfaceServerSettings, ServerListensWhereToldAndLogsRefusedPeers) {
  RunFolder folder;
  const std::uint16_t port = FreePort();
  folder.Sys().DoorlockPortNo = port;
  folder.Sys().ListenAddress = "127.0.0.1";
  folder.Sys().AllowedClients = "127.0.0.1, 10.0.0.0/8";
  auto recorder = std::make_shared<Recorder>();
  TInterfaceServer server;
  server.Start(kDoorlockInterface, nullptr, KindRecordingFactory(recorder));

  const auto listening = asio::ip::make_address("127.0.0.1");
  loopback::ClientSetup stranger;
  stranger.local = asio::ip::make_address("127.0.0.2");
  {
    Client client({listening, port}, stranger);
    // The connect itself succeeds; the refusal shows as a close without a reply.
    EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
  }
  {
    Client client({listening, port}, {});
    EXPECT_EQ(client.Ask("hello").text, "reply:hello");
  }
  // Not listening on the other loopback addresses.
  EXPECT_THROW(Client({asio::ip::make_address("127.0.0.3"), port}, {}), std::system_error);
  server.Stop();
  // The refused peer never reached a handler, and the accepted one left no entry in the log.
  EXPECT_EQ(recorder->Requests(), std::vector<std::string>{"hello"});
  EXPECT_EQ(folder.LogEntries(), std::vector<std::string>{"拒绝来自127.0.0.2的连接"});
}

}  // namespace
