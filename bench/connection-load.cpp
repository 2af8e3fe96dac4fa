// Idle connections and bad input under load, against a door-lock server on the
// loopback address.
//
// First opens --idle connections that send nothing and prints "HOLDING n" (n: how
// many opened), then waits --settle-ms so that the server's memory can be read from
// outside. Then, for --seconds, --clients threads take turns at these requests, each
// on its own connection unless said otherwise:
//   good read    a ReadCard request; the reply must carry result code 200
//   good issue   an IssueCard request on the thread's kept connection; reply 200
//   oversized    20,000 bytes with no NUL (past the 16,384-byte limit)
//   bad utf-8    a ReadCard request holding bytes that are no UTF-8
//   bad xml      a ReadCard request whose XML does not close
//   half-sent    the first half of an IssueCard request, then the sending side shut
// With --bad-every K, every K-th request of a thread is one of the bad ones (in
// turn); 0 sends good ones only. A bad request must be answered by the connection's
// end (end of stream or reset) without a byte of reply. At the end every idle
// connection must still be open.
//
//   connection-load --port P [--idle 1000] [--clients 4] [--seconds 10]
//                   [--bad-every 4] [--settle-ms 2000] [--pace-us 1000]
//                   [--max-seconds 300]
//
// The idle connections are opened one after the other, --pace-us apart: opened
// faster than the server accepts, they fill its listen queue (15) and the kernel
// drops the next connection attempts, which its peer repeats only after a second.
// "HOLDING" also says how long the opening took and how many connects took a second
// or more.
//
// Prints "RESULT idle=... idle_open=... good=... good_ok=... bad=... bad_closed=...
// bad_replied=... seconds=... good_rps=..." and exits with 0 only when every idle
// connection stayed open, every good request got 200 and every bad one was closed
// without a reply. A server that never answers ends the run at --max-seconds (status 2).

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

enum class Kind { Read, Issue, Oversized, BadUtf8, BadXml, HalfSent };
constexpr std::array<Kind, 4> kBadKinds = {Kind::Oversized, Kind::BadUtf8, Kind::BadXml,
                                           Kind::HalfSent};

struct Totals {
  std::atomic<long> good{0}, goodOk{0}, bad{0}, badClosed{0}, badReplied{0};
};

std::string BadPayload(Kind kind) {
  switch (kind) {
    case Kind::Oversized:
      return std::string(20000, 'x');
    case Kind::BadUtf8:
      return "<DoorRequest type=\"ReadCard\">\xFF\xFE\xC3</DoorRequest>" + std::string(1, '\0');
    case Kind::BadXml:
      return "<DoorRequest type=\"ReadCard\"><a></DoorRequest" + std::string(1, '\0');
    default:
      return bench::kIssueRequest.substr(0, bench::kIssueRequest.size() / 2);
  }
}

// Sends a bad request on a new connection and reads until the server ends the
// connection. True when it ended without a byte of reply; `replied` says whether
// bytes came.
bool SendBad(asio::io_context& io, const tcp::endpoint& server, Kind kind, bool& replied) {
  tcp::socket socket(io);
  std::error_code ec;
  socket.connect(server, ec);
  if (ec)
    return false;
  asio::write(socket, asio::buffer(BadPayload(kind)), ec);
  // A write cut short by the server closing (oversized input) is what is expected.
  if (kind == Kind::HalfSent && !ec)
    socket.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 4096> chunk{};
  std::size_t received = 0;
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    received += n;
    if (ec)
      break;
  }
  replied = received > 0;
  return !replied && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

void Client(const tcp::endpoint server, long badEvery, Clock::time_point deadline, Totals& totals) {
  asio::io_context io;
  std::optional<tcp::socket> kept;
  std::string keptBuffer;
  long turn = 0;
  std::size_t badTurn = 0;
  while (Clock::now() < deadline) {
    ++turn;
    if (badEvery > 0 && turn % badEvery == 0) {
      bool replied = false;
      ++totals.bad;
      if (SendBad(io, server, kBadKinds[badTurn++ % kBadKinds.size()], replied))
        ++totals.badClosed;
      if (replied)
        ++totals.badReplied;
      continue;
    }
    ++totals.good;
    bool ok = false;
    std::error_code ec;
    if (turn % 2 == 0) {  // issue on the kept connection
      if (!kept) {
        kept.emplace(io);
        kept->connect(server, ec);
        keptBuffer.clear();
      }
      ok = !ec && bench::Exchange(*kept, bench::kIssueRequest + '\0', keptBuffer);
      if (!ok)
        kept.reset();
    } else {
      tcp::socket socket(io);
      socket.connect(server, ec);
      std::string buffer;
      ok = !ec && bench::Exchange(socket, bench::kRequest + '\0', buffer);
    }
    if (ok)
      ++totals.goodOk;
  }
}

// True while the peer has neither closed nor reset the connection (nothing to read).
bool StillOpen(tcp::socket& socket) {
  std::error_code ec;
  socket.non_blocking(true, ec);
  std::array<char, 64> chunk{};
  socket.read_some(asio::buffer(chunk), ec);
  return ec == asio::error::would_block;
}

}  // namespace

int main(int argc, char** argv) {
  const long port = bench::NumberArg(argc, argv, "--port", 0, 1, 65535);
  const long idle = bench::NumberArg(argc, argv, "--idle", 1000, 0, 100000);
  const long clients = bench::NumberArg(argc, argv, "--clients", 4, 1, 1000);
  const long seconds = bench::NumberArg(argc, argv, "--seconds", 10, 1, 3600);
  const long badEvery = bench::NumberArg(argc, argv, "--bad-every", 4, 0, 1000000);
  const long settleMs = bench::NumberArg(argc, argv, "--settle-ms", 2000, 0, 600000);
  const long paceUs = bench::NumberArg(argc, argv, "--pace-us", 1000, 0, 1000000);
  bench::ExitAfter(bench::NumberArg(argc, argv, "--max-seconds", 300, 1, 86400), 2);
  const tcp::endpoint server(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));

  asio::io_context io;
  std::vector<tcp::socket> idleSockets;
  idleSockets.reserve(static_cast<std::size_t>(idle));
  const auto openStart = Clock::now();
  long slowConnects = 0;
  for (long i = 0; i < idle; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(paceUs));
    const auto connectStart = Clock::now();
    tcp::socket socket(io);
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {  // a full backlog refuses for a moment
      socket.connect(server, ec);
      if (!ec)
        break;
      std::error_code ignored;
      socket.close(ignored);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!socket.is_open()) {
      std::cerr << "connection " << i + 1 << " could not be opened: " << ec.message() << "\n";
      break;
    }
    if (Clock::now() - connectStart >= std::chrono::seconds(1))
      ++slowConnects;
    idleSockets.push_back(std::move(socket));
  }
  std::printf("HOLDING %zu opened_in_ms=%.0f slow_connects=%ld\n", idleSockets.size(),
              std::chrono::duration<double, std::milli>(Clock::now() - openStart).count(),
              slowConnects);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));

  Totals totals;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (long i = 0; i < clients; ++i)
    threads.emplace_back(Client, server, badEvery, deadline, std::ref(totals));
  for (std::thread& t : threads)
    t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  long idleOpen = 0;
  for (tcp::socket& socket : idleSockets)
    idleOpen += StillOpen(socket) ? 1 : 0;

  std::printf(
      "RESULT idle=%ld idle_open=%ld good=%ld good_ok=%ld bad=%ld bad_closed=%ld "
      "bad_replied=%ld seconds=%.3f good_rps=%.0f\n",
      idle, idleOpen, totals.good.load(), totals.goodOk.load(), totals.bad.load(),
      totals.badClosed.load(), totals.badReplied.load(), elapsed, totals.goodOk / elapsed);
  const bool passed = idleOpen == idle && totals.goodOk == totals.good &&
                      totals.badClosed == totals.bad && totals.good > 0;
  return passed ? 0 : 1;
}
