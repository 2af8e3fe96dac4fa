#pragma once

// Serves requests of one interface kind as the window does: through the request
// server, on a port the system chooses, with the kind's handlers from
// InterfaceHandlerFactory. Each request gets a server of its own, stopped before Ask
// returns: the handler has then finished and everything it did is visible to the test
// (to the thread sanitizer as well), so a test may change the devices and the
// process-wide objects between requests.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "messages/InfoMemo.h"
#include "server/RequestServer.h"
#include "support/LoopbackClient.h"

class KindServer {
 public:
  explicit KindServer(int kind) : factory_(InterfaceHandlerFactory(kind)) {}

  // Sends `request` and its NUL to a fresh server. Gives the reply without its NUL,
  // or std::nullopt when the server closed the connection without one. A reply must
  // be followed by nothing but the server closing the connection.
  std::optional<std::string> Ask(std::string_view request) {
    TRequestServer server([this] { return factory_(&memo_); });
    server.Start(0);
    const std::optional<std::string> reply = AskOn(server.Port(), request);
    server.Stop();
    return reply;
  }

  // The lines the handlers added to the window's text panel.
  std::vector<std::string> MemoLines() {
    std::lock_guard lock(memo_.mutex);
    return memo_.lines;
  }

 private:
  std::optional<std::string> AskOn(std::uint16_t port, std::string_view request) {
    loopback::Client client(port);
    const loopback::Reply reply = client.Ask(request);
    if (reply.outcome == loopback::Reply::TimedOut) {
      ADD_FAILURE() << "no reply and no close for: " << request;
      return "(timed out)";
    }
    if (reply.outcome == loopback::Reply::Closed) {
      EXPECT_EQ(reply.text, "") << "bytes without a NUL for: " << request;
      return std::nullopt;
    }
    const loopback::Reply after = client.ReadReply();
    EXPECT_EQ(after.outcome, loopback::Reply::Closed) << request;
    EXPECT_EQ(after.text, "") << "bytes after the reply to: " << request;
    return reply.text;
  }

  struct Memo : TInfoMemo {
    void AppendLine(const std::string& line) override {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  };

  THandlerFactory factory_;
  Memo memo_;
};
