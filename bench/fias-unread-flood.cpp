// A PMS that reads nothing on the FIAS link and asks as fast as it can, in one process
// with the link: it starts the link (reading only the interface's link start), then
// sends key requests for an unknown key coder (each answered UR at once, without an
// encoder) and never reads the answers; each time the link drops it takes the next
// connection and does the same. Prints once a second the process's resident memory,
// the connections the link made and the requests sent; at the end the stop's time and
// the log's size and lines.
//
//   build/bench/fias-unread-flood [--seconds 10]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "BenchCommon.h"
#include "config/FiasOptionUnit.h"
#include "config/LogFileUnit.h"
#include "fias/FiasFraming.h"
#include "fias/FiasKeyService.h"
#include "fias/FiasLink.h"
#include "platform/ScopedInstall.h"

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// The process's resident memory in MB, from /proc; -1 where the system has no /proc.
long ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:"))
      return std::stol(line.substr(6)) / 1024;
  return -1;
}

// Reads from `socket` until the interface's LA that ends its link start, answering an
// LS of the interface's with LS; false when the connection ended first.
bool AwaitLinkStart(tcp::socket& socket) {
  TFiasDeframer deframer([](const std::string&) {});
  std::array<char, 4096> buffer{};
  for (;;) {
    std::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec)
      return false;
    for (const std::string& record : deframer.Feed(std::string_view(buffer.data(), n))) {
      if (record.starts_with("LA|"))
        return true;
      if (record.starts_with("LS|"))
        asio::write(socket, asio::buffer(std::string("\x02LS|DA261216|TI120000|\x03")), ec);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = bench::NumberArg(argc, argv, "--seconds", 10, 1, 600);
  bench::ExitAfter(seconds + 300, 1);

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("fias-unread-flood-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  TLogFile log(folder / "flood.LOG");
  const TScopedInstall<TLogFile*> logInstalled(LogFile, &log);

  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor.open(endpoint.protocol());
  // A small receive buffer: a PMS that does not read fills up soon.
  acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
  acceptor.bind(endpoint);
  acceptor.listen();

  TFiasOption option;
  option.Enabled = true;
  option.Host = "127.0.0.1";
  option.Port = acceptor.local_endpoint().port();
  TFiasLink::TTimes times;
  times.Retry = std::chrono::milliseconds(200);
  times.LinkTimeout = std::chrono::seconds(5);
  times.Alive = std::chrono::hours(1);
  TFiasKeyService keys({}, option);
  TFiasLink link(option, times, keys, nullptr);
  link.Start();

  std::atomic<long> connections{0};
  std::atomic<long> requests{0};
  std::atomic<bool> flooding{true};
  std::thread pms([&] {
    std::string burst;
    for (int i = 0; i < 100; ++i)
      burst += "\x02KR|KC9|KTN|RN1|WS" + std::to_string(i) + "|\x03";
    while (flooding) {
      tcp::socket socket(io);
      std::error_code ec;
      acceptor.accept(socket, ec);
      if (ec)
        break;
      ++connections;
      asio::write(socket, asio::buffer(std::string("\x02LS|DA261216|TI120000|\x03")), ec);
      if (ec || !AwaitLinkStart(socket))
        continue;
      asio::write(socket, asio::buffer(std::string("\x02LA|DA261216|TI120001|\x03")), ec);
      while (flooding && !ec) {
        asio::write(socket, asio::buffer(burst), ec);
        if (!ec)
          requests += 100;
      }
    }
  });

  const auto start = Clock::now();
  std::printf("%6s %10s %12s %14s\n", "s", "RSS MB", "connections", "requests sent");
  for (long s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    std::printf("%6ld %10ld %12ld %14ld\n", s, ResidentMegabytes(), connections.load(),
                requests.load());
    std::fflush(stdout);
  }
  flooding = false;
  const auto stopping = Clock::now();
  keys.Stop();
  link.Stop();
  const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopping).count();
  {
    std::error_code ignored;
    acceptor.close(ignored);
  }
  pms.join();

  std::size_t lines = 0;
  std::ifstream written(log.CurrentFileName(), std::ios::binary);
  for (std::string line; std::getline(written, line);)
    ++lines;
  std::printf("stop: %.2f s; log: %ju bytes, %zu lines\n", stopSeconds,
              static_cast<std::uintmax_t>(std::filesystem::file_size(log.CurrentFileName())),
              lines);
  if (!bench::Flag(argc, argv, "--keep-log"))
    std::filesystem::remove_all(folder);
  else
    std::printf("log: %s\n", log.CurrentFileName().string().c_str());
  return 0;
}
