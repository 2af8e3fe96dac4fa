// A flood of refused connections against the request server, in one process: the
// server allows 127.0.0.1 only and logs to a file (opened, appended to and closed for
// each line, as the program's log is; --log-delay-ms adds a wait to every line, as a
// busy disk would); --flooders threads connect from 127.0.0.2 as fast as the server
// closes them; one allowed client sends a request every 10 ms on a new connection and
// times the reply. Prints the refusals, the log lines they made and the allowed
// client's reply times after --seconds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "server/RequestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

class ReplyHandler : public TMessageHandler {
 public:
  void HandleRequest(TConnection& connection, const std::string&) override {
    connection.Write(bench::kReply);
  }
};

// Connects from `local` to the server; an empty address: any.
bool Connect(tcp::socket& socket, const asio::ip::address& local, std::uint16_t port) {
  std::error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec && !local.is_unspecified())
    socket.bind({local, 0}, ec);
  if (!ec)
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = bench::NumberArg(argc, argv, "--seconds", 5, 1, 600);
  const long flooders = bench::NumberArg(argc, argv, "--flooders", 4, 1, 64);
  const long logDelayMs = bench::NumberArg(argc, argv, "--log-delay-ms", 0, 0, 1000);
  bench::ExitAfter(seconds + 60, 1);

  const std::filesystem::path logFile =
      std::filesystem::temp_directory_path() /
      ("refusal-flood-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::atomic<long> logLines{0};
  TRequestServerOptions options;
  options.LoopbackOnly = true;
  options.AllowedClients = TAddressFilter::Parse("127.0.0.1");
  options.Log = [&](const std::string& line) {
    if (logDelayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(logDelayMs));
    std::ofstream(logFile, std::ios::app) << line << "\r\n";
    ++logLines;
  };
  auto server =
      std::make_unique<TRequestServer>([] { return std::make_unique<ReplyHandler>(); }, options);
  server->Start(0);
  const std::uint16_t port = server->Port();

  std::atomic<bool> running{true};
  std::atomic<long> refused{0};
  std::vector<std::thread> threads;
  for (long i = 0; i < flooders; ++i) {
    threads.emplace_back([&] {
      asio::io_context io;
      const asio::ip::address from = asio::ip::make_address("127.0.0.2");
      char byte = 0;
      while (running) {
        tcp::socket socket(io);
        if (!Connect(socket, from, port))
          continue;
        std::error_code ec;
        socket.read_some(asio::buffer(&byte, 1), ec);  // the server's close
        ++refused;
      }
    });
  }

  std::vector<double> replyMs;
  long failed = 0;
  asio::io_context io;
  const std::string request = bench::kRequest + '\0';
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const Clock::time_point start = Clock::now();
    tcp::socket socket(io);
    std::string buffer;
    if (Connect(socket, {}, port) && bench::Exchange(socket, request, buffer))
      replyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    else
      ++failed;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10));
  }
  running = false;
  for (std::thread& thread : threads)
    thread.join();
  const long linesBeforeStop = logLines;
  server->Stop();
  std::filesystem::remove(logFile);

  std::sort(replyMs.begin(), replyMs.end());
  const auto at = [&](double share) {
    return replyMs.empty() ? 0.0
                           : replyMs[std::min(replyMs.size() - 1,
                                              static_cast<std::size_t>(share * replyMs.size()))];
  };
  std::printf("refusals %ld in %ld s (%ld a second), log lines %ld before the stop, %ld after\n",
              refused.load(), seconds, refused.load() / seconds, linesBeforeStop, logLines.load());
  std::printf(
      "allowed client: %zu replies, %ld failed; reply time median %.2f ms, 99%% %.2f ms, "
      "max %.2f ms\n",
      replyMs.size(), failed, at(0.5), at(0.99), replyMs.empty() ? 0.0 : replyMs.back());
}
