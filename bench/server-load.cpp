// Load generator: C concurrent clients send N requests in all to a server on the
// loopback address, each on a new connection (--mode new) or on one kept connection
// per client (--mode keep), and report requests per second and the latency of a
// request (connect, send, reply up to its NUL) at the 50th and 99th percentiles. The
// request is a door-lock ReadCard, or with --request issue an IssueCard that asks to
// keep its connection; a reply without result code 200 counts as an error. The
// slowest request (max) shows how long one client can be kept waiting while the
// others are served.
//
//   server-load --port P [--clients 16] [--requests 20000] [--mode new|keep]
//               [--max-seconds 60] [--request read|issue]
//
// Prints one line: "RESULT mode=... clients=... requests=... ok=... errors=...
// seconds=... rps=... p50_us=... p99_us=... max_us=...". Stops early when
// --max-seconds runs out.

#include <algorithm>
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

struct Totals {
  std::mutex mutex;
  std::vector<double> latenciesUs;
  long errors = 0;
};

void Client(const tcp::endpoint server, bool keep, const std::string& request,
            std::atomic<long>& remaining, Clock::time_point deadline, Totals& totals) {
  asio::io_context io;
  const std::string payload = request + '\0';
  std::vector<double> latencies;
  long errors = 0;
  std::optional<tcp::socket> kept;
  std::string buffer;
  while (remaining.fetch_sub(1) > 0 && Clock::now() < deadline) {
    const auto start = Clock::now();
    bool ok = false;
    std::error_code ec;
    if (keep) {
      if (!kept) {
        kept.emplace(io);
        kept->connect(server, ec);
        buffer.clear();
      }
      ok = !ec && bench::Exchange(*kept, payload, buffer);
      if (!ok)
        kept.reset();
    } else {
      tcp::socket socket(io);
      socket.connect(server, ec);
      buffer.clear();
      ok = !ec && bench::Exchange(socket, payload, buffer);
    }
    if (ok) {
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    } else {
      ++errors;
    }
  }
  std::lock_guard lock(totals.mutex);
  totals.latenciesUs.insert(totals.latenciesUs.end(), latencies.begin(), latencies.end());
  totals.errors += errors;
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty())
    return 0;
  const std::size_t index = std::min(sorted.size() - 1, std::size_t(p / 100.0 * sorted.size()));
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  const long port = bench::NumberArg(argc, argv, "--port", 0, 1, 65535);
  const long clients = bench::NumberArg(argc, argv, "--clients", 16, 1, 1000);
  const long requests = bench::NumberArg(argc, argv, "--requests", 20000, 1, 10'000'000);
  const long maxSeconds = bench::NumberArg(argc, argv, "--max-seconds", 60, 1, 3600);
  const std::string mode = bench::Arg(argc, argv, "--mode", "new");
  if (mode != "new" && mode != "keep") {
    std::cerr << "--mode is new or keep\n";
    return 64;
  }
  const std::string requestKind = bench::Arg(argc, argv, "--request", "read");
  if (requestKind != "read" && requestKind != "issue") {
    std::cerr << "--request is read or issue\n";
    return 64;
  }
  const std::string& request = requestKind == "issue" ? bench::kIssueRequest : bench::kRequest;
  // A client stuck on a server that stopped answering must not hold the run forever.
  bench::ExitAfter(maxSeconds + 10, 2);

  const tcp::endpoint server(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  std::atomic<long> remaining{requests};
  Totals totals;
  totals.latenciesUs.reserve(static_cast<std::size_t>(requests));
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(maxSeconds);
  std::vector<std::thread> threads;
  for (long i = 0; i < clients; ++i)
    threads.emplace_back(Client, server, mode == "keep", std::cref(request), std::ref(remaining),
                         deadline, std::ref(totals));
  for (std::thread& t : threads)
    t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double>& latencies = totals.latenciesUs;
  std::sort(latencies.begin(), latencies.end());
  std::printf(
      "RESULT mode=%s clients=%ld requests=%ld ok=%zu errors=%ld seconds=%.3f rps=%.0f "
      "p50_us=%.0f p99_us=%.0f max_us=%.0f\n",
      mode.c_str(), clients, requests, latencies.size(), totals.errors, seconds,
      latencies.size() / seconds, Percentile(latencies, 50), Percentile(latencies, 99),
      latencies.empty() ? 0.0 : latencies.back());
  return totals.errors == 0 ? 0 : 1;
}
