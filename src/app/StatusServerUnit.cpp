/*
 * Reads the [Status] settings, serves the run's status over HTTP from them, and asks a running
 * service for that status from the command line. LoadStatusOption checks the port's range, while
 * the address and client list are checked when a TStatusServer is built; Start then opens the port
 * and reports it to the shared TRunStatus. ShowServiceStatus loads the same Option.ini, so it asks
 * on the port configured there, and turns the answer into text and an exit status.
 */
#include "app/StatusServerUnit.h"

#include <stdexcept>

#include "http/HttpGet.h"
#include "platform/IniFile.h"
#include "platform/SharedLibrary.h"
#include "server/AddressFilter.h"
#include "status/StatusReport.h"

namespace {

constexpr char kStatus[] = "Status";

std::invalid_argument Bad(const std::string& key, const std::string& why) {
  return std::invalid_argument("[Status] " + key + ": " + why);
}

THttpServerOptions ServerOptions(const TStatusOption& option) {
  THttpServerOptions options;
  // The parsed address is only a test; the server gets the text. Checking here lets the message
  // name the key.
  if (!ParseIpAddress(option.ListenAddress))
    throw Bad("ListenAddress", "\"" + option.ListenAddress + "\" is no IP address");
  options.ListenAddress = option.ListenAddress;
  try {
    options.AllowedClients = TAddressFilter::Parse(option.AllowedClients);
  } catch (const std::invalid_argument& e) {
    throw Bad("AllowedClients", e.what());
  }
  return options;
}

}  // namespace

TStatusOption LoadStatusOption(const std::filesystem::path& optionIni) {
  const IniFile ini(optionIni);
  TStatusOption option;
  // Read as 32 bits so that the range test sees the real number: 70000 cast straight to 16 bits
  // would become port 4464.
  const std::int32_t port = ini.ReadInteger(kStatus, "Port", 0);
  if (port < 0 || port > 65535)
    throw Bad("Port", std::to_string(port) + " is not a TCP port (0 to 65535)");
  option.Port = static_cast<std::uint16_t>(port);
  option.ListenAddress = ini.ReadString(kStatus, "ListenAddress", option.ListenAddress);
  option.AllowedClients = ini.ReadWholeString(kStatus, "AllowedClients", "");
  return option;
}

// The handler reaches the snapshot through this object, so `status` must outlive it. The server is
// the last member and is therefore destroyed first.
TStatusServer::TStatusServer(TRunStatus& status, const TStatusOption& option,
                             std::uint16_t requestPort)
    : status_(status),
      port_(option.Port),
      server_(
          [this](const THttpRequest& request) {
            const TStatusAnswer answer =
                AnswerStatusRequest(request.Method, request.Path(), status_.Snapshot());
            return THttpResponse{answer.Status, answer.ContentType, answer.Body, {}};
          },
          ServerOptions(option)) {
  // Port 0 is exempt because it means that no status is served.
  if (option.Port != 0 && option.Port == requestPort)
    throw Bad("Port", std::to_string(option.Port) + " is the request port");
}

void TStatusServer::Start() {
  // Start comes first: if it throws, the run is never told that its status is served.
  server_.Start(port_);
  status_.StatusServing(server_.Port());
}

int ShowServiceStatus(const std::filesystem::path& folder, std::ostream& out, std::ostream& err) {
  using namespace std::chrono_literals;
  TStatusOption option;
  try {
    option = LoadStatusOption(folder / "Option.ini");
  } catch (const std::exception& e) {
    err << "doorlock-service: status: " << e.what() << "\n";
    return 1;
  }
  if (option.Port == 0) {
    err << "doorlock-service: status: [Status] Port is 0 in " << PathText(folder / "Option.ini")
        << ": the service serves no status\n";
    return 2;
  }
  // A service listening on every address is asked on the loopback one.
  std::string address = option.ListenAddress;
  if (address == "0.0.0.0")
    address = "127.0.0.1";
  else if (address == "::")
    address = "::1";
  const THttpGetResult result = HttpGet(address, option.Port, "/status", 10s);
  const std::string where = address + " port " + std::to_string(option.Port);
  if (result.Outcome == THttpGetResult::TOutcome::NotListening) {
    err << "doorlock-service: status: not running (nothing listens on " << where << ")\n";
    return 2;
  }
  // With an empty Error the message falls back to the number, so a 403 answer reads "HTTP status
  // 403".
  if (result.Outcome != THttpGetResult::TOutcome::Answered || result.Status != 200) {
    err << "doorlock-service: status: no status from " << where << ": "
        << (result.Error.empty() ? "HTTP status " + std::to_string(result.Status) : result.Error)
        << "\n";
    return 1;
  }
  try {
    const std::string summary = StatusSummary(result.Body);
    out << summary;
    // The exit status hangs on the wording of StatusSummary. The colon and space in the pattern
    // keep ": unhealthy," from matching.
    return summary.find(": healthy,") != std::string::npos ? 0 : 1;
  } catch (const std::invalid_argument& e) {
    err << "doorlock-service: status: " << e.what() << "\n";
    return 1;
  }
}
