#pragma once

// The request server of one interface kind on a loopback port the system chooses,
// with that kind's handlers from InterfaceHandlerFactory, as the window starts it.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/InterfaceHandlerUnit.h"
#include "platform/RequestServer.h"
#include "server/LoopbackClient.h"

class KindServer {
 public:
  explicit KindServer(int kind)
      : server_([this, factory = InterfaceHandlerFactory(kind)] { return factory(&memo_); }) {
    server_.Start(0);
  }

  // Sends `request` and its NUL on a fresh connection. Gives the reply without its NUL,
  // or std::nullopt when the server closed the connection without one. A reply must
  // be followed by nothing but the server closing the connection; so when this
  // returns, the handler has finished, its log lines included.
  std::optional<std::string> Ask(std::string_view request) {
    loopback::Client client(server_.Port());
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

  // The lines the handlers added to the window's text panel.
  std::vector<std::string> MemoLines() {
    std::lock_guard lock(memo_.mutex);
    return memo_.lines;
  }

 private:
  struct Memo : TInfoMemo {
    void AppendLine(const std::string& line) override {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  };

  Memo memo_;
  TRequestServer server_;
};
