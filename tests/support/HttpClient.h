#pragma once

// A loopback HTTP client for the tests of the HTTP servers: raw bytes out, one
// response read back (status line, fields, a body of Content-Length bytes). Its reads
// give up after a time limit, so that a server that never answers fails a test
// instead of hanging it.

#include <algorithm>
#include <asio.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace http_test {

using namespace std::chrono_literals;

struct Response {
  enum Outcome { Received, Closed, TimedOut } outcome = Closed;
  int status = 0;
  std::string head;  // status line and fields
  std::string body;

  // The value of the first field of that name (case-insensitive), if any.
  std::optional<std::string> Field(std::string_view name) const {
    std::string lower(head);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string key = "\r\n";
    for (const char c : name)
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ":";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos)
      return std::nullopt;
    std::size_t start = at + key.size();
    while (start < head.size() && head[start] == ' ')
      ++start;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

class Client {
 public:
  explicit Client(std::uint16_t port, std::string_view address = "127.0.0.1") : socket_(io_) {
    socket_.connect({asio::ip::make_address(address), port});
  }

  void Send(std::string_view bytes) {
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()));
  }

  // Sends a GET of `target`, kept open (HTTP/1.1).
  Response Get(std::string_view target) {
    Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    return Read();
  }

  // Reads one response; Closed when the server ends the stream before a whole one.
  Response Read(std::chrono::milliseconds timeout = 10s) {
    Response response;
    std::size_t headEnd = 0;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore(timeout, response))
        return response;
    response.head = buffer_.substr(0, headEnd);
    buffer_.erase(0, headEnd + 4);
    if (response.head.size() >= 12)
      response.status = std::stoi(response.head.substr(9, 3));
    const std::size_t length = std::stoul(response.Field("Content-Length").value_or("0"));
    while (buffer_.size() < length)
      if (!ReadMore(timeout, response))
        return response;
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    response.outcome = Response::Received;
    return response;
  }

  // Whether the server has closed the connection (waits for that, within `timeout`),
  // with nothing more sent.
  bool ClosedWithoutAnswer(std::chrono::milliseconds timeout = 10s) {
    Response ignored;
    while (ReadMore(timeout, ignored)) {
    }
    return ignored.outcome == Response::Closed && buffer_.empty();
  }

 private:
  bool ReadMore(std::chrono::milliseconds timeout, Response& response) {
    char chunk[4096];
    std::error_code result = asio::error::would_block;
    std::size_t count = 0;
    socket_.async_read_some(asio::buffer(chunk), [&](std::error_code ec, std::size_t n) {
      result = ec;
      count = n;
    });
    io_.restart();
    io_.run_for(timeout);
    if (result == asio::error::would_block) {
      socket_.cancel();
      io_.restart();
      io_.run();
      response.outcome = Response::TimedOut;
      return false;
    }
    buffer_.append(chunk, count);
    if (result) {
      response.outcome = Response::Closed;
      return false;
    }
    return true;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
};

}  // namespace http_test
