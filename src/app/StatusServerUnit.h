#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "http/HttpServer.h"
#include "status/RunStatus.h"

// The [Status] settings of Option.ini: where the status page, /health, /status and
// /metrics are served. Never the request port.
//
//   [Status]
//   Port=0                   the TCP port; 0 (the default): not served
//   ListenAddress=127.0.0.1  the one local address to listen on
//   AllowedClients=          the peers that may connect, as the request port's setting
struct TStatusOption {
  std::uint16_t Port = 0;
  std::string ListenAddress = "127.0.0.1";
  std::string AllowedClients;
};

// Reads them; throws std::invalid_argument naming the key for a value that cannot be
// taken (a port outside 0 to 65535, an address or entry that is none).
TStatusOption LoadStatusOption(const std::filesystem::path& optionIni);

// The status served over HTTP from its own port, on a thread of its own: every request
// answered from a fresh snapshot, so nothing it serves waits for the card path.
class TStatusServer {
 public:
  // Throws std::invalid_argument for a bad setting and, when the port is the request
  // port, std::invalid_argument as well.
  TStatusServer(TRunStatus& status, const TStatusOption& option, std::uint16_t requestPort);
  // Starts listening; throws std::system_error when the port cannot be bound.
  void Start();
  void Stop() { server_.Stop(); }
  std::uint16_t Port() const { return server_.Port(); }

 private:
  TRunStatus& status_;
  const std::uint16_t port_;
  THttpServer server_;
};

// `doorlock-service status`: asks the service of the run folder `folder` on its
// [Status] Port for /status and prints StatusSummary's lines on `out`. Returns 0 when
// it is healthy, 1 when not (or its answer cannot be read), 2 when it does not run
// (nothing listens there) or the port is off; the reason of 1 and 2 goes to `err`.
int ShowServiceStatus(const std::filesystem::path& folder, std::ostream& out, std::ostream& err);
