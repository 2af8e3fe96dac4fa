#pragma once

// The PMS's interface program as the FIAS link sees it, for the tests: a TCP server on
// loopback that takes the interface's connection, and sends and receives records (as
// their text, without STX and ETX).

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fias/FiasFraming.h"

class TPmsStandIn {
 public:
  explicit TPmsStandIn(std::uint16_t port) : port_(port) { Listen(); }

  std::uint16_t Port() const { return port_; }

  // Listens again (after Close) on the same port. A receive buffer of `receiveBuffer`
  // bytes (0: the system's) makes a PMS that stops reading fill up soon.
  void Listen(int receiveBuffer = 0) {
    acceptor_.emplace(io_);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port_);
    acceptor_->open(endpoint.protocol());
    acceptor_->set_option(asio::socket_base::reuse_address(true));
    if (receiveBuffer > 0)
      acceptor_->set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    acceptor_->bind(endpoint);
    acceptor_->listen();
  }

  // Waits for the interface's connection; false when none came in time.
  bool Accept(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    if (socket_) {
      // The old connection's handlers run now, not on the new one.
      asio::error_code ignored;
      socket_->close(ignored);
      io_.restart();
      io_.poll();
    }
    reading_ = false;
    ended_ = false;
    socket_.emplace(io_);
    bool accepted = false;
    acceptor_->async_accept(*socket_, [&](const asio::error_code& error) { accepted = !error; });
    Run(wait, [&] { return accepted; });
    if (!accepted)
      acceptor_->cancel();
    deframer_.emplace([](const std::string&) {});
    received_.clear();
    return accepted;
  }

  // Closes the connection and stops listening: the PMS has gone.
  void Close() {
    asio::error_code ignored;
    if (socket_)
      socket_->close(ignored);
    if (acceptor_)
      acceptor_->close(ignored);
    io_.restart();
    io_.poll();
  }

  // Sends bytes as they are.
  void SendBytes(const std::string& bytes) { asio::write(*socket_, asio::buffer(bytes)); }
  // Sends one record given as its text.
  void Send(const std::string& text) { SendBytes("\x02" + text + "\x03"); }

  // The next record's text; nothing when none came within `wait` or the connection
  // ended.
  std::optional<std::string> Receive(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    if (received_.empty())
      Run(
          wait, [&] { return !received_.empty() || ended_; }, true);
    if (received_.empty())
      return std::nullopt;
    std::string text = received_.front();
    received_.pop_front();
    return text;
  }

  // The next record whose ID is `id`, skipping others; nothing when none came in time.
  std::optional<std::string> ReceiveId(const std::string& id,
                                       std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      std::optional<std::string> text = Receive(left);
      if (!text)
        return std::nullopt;
      if (text->starts_with(id + "|"))
        return text;
    }
    return std::nullopt;
  }

  // Whether the interface closed the connection (within `wait`).
  bool Ended(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    Run(
        wait, [&] { return ended_; }, true);
    return ended_;
  }

  // The link start as the PMS makes it: LS, then the interface's LD, LRs and LA are
  // read (returned in order), then LA.
  std::vector<std::string> LinkStart() {
    Send("LS|DA261216|TI120000|");
    std::vector<std::string> records;
    while (std::optional<std::string> text = Receive()) {
      records.push_back(*text);
      if (text->starts_with("LA|"))
        break;
    }
    Send("LA|DA261216|TI120001|");
    return records;
  }

 private:
  template <typename TDone>
  void Run(std::chrono::milliseconds wait, TDone done, bool reading = false) {
    if (reading && !reading_ && !ended_ && socket_)
      ReadMore();
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!done() && std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(20));
    }
  }

  void ReadMore() {
    reading_ = true;
    socket_->async_read_some(
        asio::buffer(buffer_), [this](const asio::error_code& error, std::size_t n) {
          reading_ = false;
          if (error) {
            ended_ = true;
            return;
          }
          for (std::string& data : deframer_->Feed(std::string_view(buffer_, n)))
            received_.push_back(std::move(data));
          ReadMore();
        });
  }

  std::uint16_t port_;
  asio::io_context io_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<asio::ip::tcp::socket> socket_;
  std::optional<TFiasDeframer> deframer_;
  std::deque<std::string> received_;
  char buffer_[4096];
  bool reading_ = false;
  bool ended_ = false;
};
