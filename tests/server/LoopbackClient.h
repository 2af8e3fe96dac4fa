#pragma once

// A PMS stand-in for the server tests: a loopback TCP client whose reads give up
// after a time limit, so that a server that never answers fails a test instead of
// hanging it.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace loopback {

using namespace std::chrono_literals;

struct Reply {
  enum Outcome { Received, Closed, TimedOut } outcome;
  std::string text;  // the reply without its NUL; for Closed, whatever came before
};

class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }

  void Send(std::string_view bytes) {
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()));
  }

  // Ends the sending direction: the server sees the end of the stream.
  void ShutdownSend() { socket_.shutdown(asio::ip::tcp::socket::shutdown_send); }

  // Reads up to and including the next NUL.
  Reply ReadReply(std::chrono::milliseconds timeout = 10s) {
    std::error_code result = asio::error::would_block;
    std::size_t length = 0;
    asio::async_read_until(socket_, asio::dynamic_buffer(buffer_), '\0',
                           [&](std::error_code ec, std::size_t n) {
                             result = ec;
                             length = n;
                           });
    io_.restart();
    io_.run_for(timeout);
    if (result == asio::error::would_block) {
      socket_.cancel();
      io_.restart();
      io_.run();
      return {Reply::TimedOut, buffer_};
    }
    if (result) {
      Reply closed{Reply::Closed, buffer_};
      buffer_.clear();
      return closed;
    }
    Reply reply{Reply::Received, buffer_.substr(0, length - 1)};
    buffer_.erase(0, length);
    return reply;
  }

  // Sends a request with its NUL and reads the reply.
  Reply Ask(std::string_view request, std::chrono::milliseconds timeout = 10s) {
    Send(std::string(request) + '\0');
    return ReadReply(timeout);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
};

// A port nobody listens on at the moment.
inline std::uint16_t FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

inline bool IsClosed(const Reply& reply) {
  return reply.outcome == Reply::Closed;
}

}  // namespace loopback
