// The cost of the run's status on the card path: a card issued on the simulated
// encoder through its host (FirstEncoder().IssueCard, as a request issues it), N times
// without the status served and N times with it served on its port while a client
// asks /status as fast as it answers, in turns, RUNS times each; and the reports alone
// (one operation's start and end) with and without a thread taking snapshots all the
// while. Prints the median microseconds of each and the differences.
//
//   status-report-bench [--issues N] [--reports M] [--runs R]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "http/HttpGet.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "status/RunStatus.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::uint16_t FreePort() {
  asio::io_context io;
  return asio::ip::tcp::acceptor(io, {asio::ip::address_v4::loopback(), 0}).local_endpoint().port();
}

// Microseconds per card of `issues` cards in a fresh run folder; with `served`, the
// status is served and asked for all the while. `asked` counts the answers.
double IssueMicroseconds(const fs::path& base, long issues, bool served, long& asked) {
  static int serial = 0;
  const fs::path folder = base / ("run" + std::to_string(++serial));
  fs::create_directories(folder);
  const fs::path runFolder = ExecutableFolder().parent_path() / "bin";
  fs::copy_file(runFolder / TWrenLibrary::FileName, folder / TWrenLibrary::FileName);
  fs::copy_file(runFolder / "Client.db", folder / "Client.db");
  IniFile ini(folder / "Option.ini");
  ini.WriteInteger("SysOption", "DoorlockPortNo", FreePort());
  const std::uint16_t statusPort = FreePort();
  ini.WriteInteger("Status", "Port", served ? statusPort : 0);

  TInterfaceSystem system(folder);
  system.OpenWrenDoorlock(folder / TWrenLibrary::FileName, runFolder);
  system.SelectKind(kDoorlockInterface);
  system.StartServer(nullptr);
  system.StartStatusServer();
  std::atomic<bool> done{false};
  std::thread asker;
  if (served)
    asker = std::thread([&] {
      while (!done)
        if (HttpGet("127.0.0.1", statusPort, "/status", 10s).Status == 200)
          ++asked;
    });
  TCardIssue card;
  card.RoomCode = "01";
  card.CheckInTime = Now();
  card.CheckOutTime = IncMinute(card.CheckInTime, 60);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < issues; ++i) {
    std::int64_t cardNo = 0;
    if (!FirstEncoder().IssueCard(card, cardNo).Ok()) {
      std::cerr << "the simulated encoder did not write a card\n";
      std::exit(1);
    }
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  done = true;
  if (asker.joinable())
    asker.join();
  system.Stop();
  return spent.count() / static_cast<double>(issues);
}

// Nanoseconds per report pair (an operation's start and end), with or without a
// thread taking snapshots all the while.
double ReportNanoseconds(long reports, bool read) {
  TRunStatus status("bench", "/run");
  TEncoderStatus& encoder = status.AddEncoder("A");
  std::atomic<bool> done{false};
  std::atomic<long> snapshots{0};
  std::thread reader;
  if (read)
    reader = std::thread([&] {
      while (!done) {
        (void)status.Snapshot();
        ++snapshots;
      }
    });
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < reports; ++i) {
    encoder.OperationStarted("makecard", "0101");
    encoder.OperationEnded(true, "");
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  done = true;
  if (reader.joinable())
    reader.join();
  return spent.count() / static_cast<double>(reports);
}

}  // namespace

int main(int argc, char** argv) {
  const long issues = bench::NumberArg(argc, argv, "--issues", 300, 1, 1000000);
  const long reports = bench::NumberArg(argc, argv, "--reports", 200000, 1, 100000000);
  const long runs = bench::NumberArg(argc, argv, "--runs", 5, 1, 1000);
  const fs::path base = fs::temp_directory_path() /
                        ("doorlock-status-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(base);

  std::vector<double> without, with, quiet, read;
  long asked = 0;
  for (long run = 0; run < runs; ++run) {
    without.push_back(IssueMicroseconds(base, issues, false, asked));
    with.push_back(IssueMicroseconds(base, issues, true, asked));
    quiet.push_back(ReportNanoseconds(reports, false));
    read.push_back(ReportNanoseconds(reports, true));
  }
  fs::remove_all(base);
  std::printf("card issue, status not served:              %8.1f us (median of %ld runs of %ld)\n",
              Median(without), runs, issues);
  std::printf("card issue, status served and asked:        %8.1f us (%ld answers of /status)\n",
              Median(with), asked);
  std::printf("difference:                                 %8.1f us per card\n",
              Median(with) - Median(without));
  std::printf("report (start and end), nobody reading:     %8.1f ns (median of %ld runs of %ld)\n",
              Median(quiet), runs, reports);
  std::printf("report (start and end), snapshots taken:    %8.1f ns\n", Median(read));
  return 0;
}
