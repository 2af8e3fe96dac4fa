// The [Server] settings as the interface server takes them from SysOption: where it
// listens, whom it lets in, and where its own lines go (the process log).

#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceServerUnit.h"
#include "server/LoopbackClient.h"
#include "server/RecordingHandler.h"
#include "support/RunFolder.h"

namespace {

using loopback::Client;
using loopback::FreePort;

// The refused-start test compares all collected lines at once, so a line too many fails it as much
// as a missing one.
class LineMemo : public TInfoMemo {
 public:
  void AppendLine(const std::string& line) override { Lines.push_back(line); }
  std::vector<std::string> Lines;  // one thread in these tests
};

// Handlers made by this factory ignore the memo they are offered and share one recorder, which the
// lambda keeps alive through its own shared_ptr.
TInterfaceServer::THandlerFactory Factory(const std::shared_ptr<Recorder>& recorder) {
  return [recorder](TInfoMemo*) { return std::make_unique<RecordingHandler>(recorder); };
}

TEST(ServerSettings, BadServerSettingIsAStartUpErrorAfterTheStartLine) {
  // The message must hold the setting's name and the bad entry in quotes. For the first case,
  // quoting the whole list would not do: "10.0.0.x" needs a quote directly before it.
  const struct {
    const char* listenAddress;
    const char* allowedClients;
    const char* key;
    const char* entry;
  } cases[] = {
      {"", "10.0.0.1, 10.0.0.x", "AllowedClients", "10.0.0.x"},
      {"", "10.0.0.0/40", "AllowedClients", "10.0.0.0/40"},
      {"192.168.1.300", "", "ListenAddress", "192.168.1.300"},
      {"pms.local", "10.0.0.1", "ListenAddress", "pms.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    RunFolder folder;
    folder.Sys().DoorlockPortNo = FreePort();
    folder.Sys().ListenAddress = c.listenAddress;
    folder.Sys().AllowedClients = c.allowedClients;
    LineMemo memo;
    TInterfaceServer server;
    try {
      server.Start(kDoorlockInterface, &memo, Factory(std::make_shared<Recorder>()));
      // Records the failure without leaving the test, so the remaining cases still run. An
      // exception of another type is not caught below and fails the test.
      ADD_FAILURE() << "started";
    } catch (const std::invalid_argument& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(c.key), std::string::npos) << what;
      EXPECT_NE(what.find(std::string("\"") + c.entry + "\""), std::string::npos) << what;
    }
    EXPECT_FALSE(server.Active());
    // The start line is written before the settings are refused, and the refusal adds no line of
    // its own here.
    EXPECT_EQ(memo.Lines, std::vector<std::string>{"门锁接口监听服务器已经启动..."});
    // Stop must also be callable after a start that threw.
    server.Stop();
  }
}

TEST(ServerSettings, ServerListensWhereToldAndLogsRefusedPeers) {
  RunFolder folder;
  const std::uint16_t port = FreePort();
  folder.Sys().DoorlockPortNo = port;
  folder.Sys().ListenAddress = "127.0.0.1";
  folder.Sys().AllowedClients = "127.0.0.1, 10.0.0.0/8";
  auto recorder = std::make_shared<Recorder>();
  TInterfaceServer server;
  // A null memo is allowed: the server then starts without a place to show lines.
  server.Start(kDoorlockInterface, nullptr, Factory(recorder));

  const auto listening = asio::ip::make_address("127.0.0.1");
  loopback::ClientSetup stranger;
  stranger.local = asio::ip::make_address("127.0.0.2");
  {
    Client client({listening, port}, stranger);
    // A refused peer sees its connection closed; a read that merely timed out would not pass.
    EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));
  }
  {
    Client client({listening, port}, {});
    EXPECT_EQ(client.Ask("hello").text, "reply:hello");
  }
  // Not listening on the other loopback addresses.
  EXPECT_THROW(Client({asio::ip::make_address("127.0.0.3"), port}, {}), std::system_error);
  server.Stop();
  // Only the admitted client's request reached a handler.
  EXPECT_EQ(recorder->Requests(), std::vector<std::string>{"hello"});
  EXPECT_EQ(folder.LogEntries(), std::vector<std::string>{"拒绝来自127.0.0.2的连接"});
}

}  // namespace
