#pragma once

// A PMS stand-in for the server tests: a loopback TCP client whose reads give up
// after a time limit, so that a server that never answers fails a test instead of
// hanging it.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "support/PortReservation.h"

namespace loopback {

using namespace std::chrono_literals;

struct Reply {
  enum Outcome { Received, Closed, TimedOut } outcome;
  std::string text;  // the reply without its NUL; for Closed, whatever came before
  // For Closed, how the stream ended: asio::error::eof for an orderly end.
  std::error_code error = {};
};

// How a client connects beyond the server's address.
struct ClientSetup {
  // The local address to connect from (127.0.0.2, for instance); unset: any.
  std::optional<asio::ip::address> local;
  // The socket's receive buffer in bytes, set before connecting; 0: the system's.
  int receiveBuffer = 0;
};

class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }

  Client(const asio::ip::tcp::endpoint& server, const ClientSetup& setup) : socket_(io_) {
    socket_.open(server.protocol());
    if (setup.receiveBuffer > 0)
      socket_.set_option(asio::socket_base::receive_buffer_size(setup.receiveBuffer));
    if (setup.local)
      socket_.bind({*setup.local, 0});
    socket_.connect(server);
  }

  // Closes the connection with a reset (no orderly end): what the server has not read
  // yet is lost on its side.
  void Reset() {
    socket_.set_option(asio::socket_base::linger(true, 0));
    socket_.close();
  }

  // Closes the socket the ordinary way.
  void Close() { socket_.close(); }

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
      Reply closed{Reply::Closed, buffer_, result};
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

inline bool IsClosed(const Reply& reply) {
  return reply.outcome == Reply::Closed;
}

}  // namespace loopback
