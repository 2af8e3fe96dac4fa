#include "app/InterfaceServerUnit.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/LogFileUnit.h"
#include "config/SysOptionUnit.h"
#include "server/SocketControl.h"
#include "status/RunStatus.h"

namespace {

// The [Server] settings as the request server takes them. Throws
// std::invalid_argument naming the key for a value that is cut, or that is no address
// (ListenAddress) or no list of addresses and ranges (AllowedClients).
void ReadServerSettings(TRequestServerOptions& options) {
  for (const std::string& key : SysOption->OverlongServerKeys)
    throw std::invalid_argument(key +
                                " in [Server]: the value has 2047 characters or more, as many "
                                "as the settings reader takes, and may have been cut");
  if (!SysOption->ListenAddress.empty() && !ParseIpAddress(SysOption->ListenAddress))
    throw std::invalid_argument("ListenAddress in [Server]: not an IP address to listen on: \"" +
                                SysOption->ListenAddress + "\"");
  options.ListenAddress = SysOption->ListenAddress;
  try {
    options.AllowedClients = TAddressFilter::Parse(SysOption->AllowedClients);
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(std::string("AllowedClients in [Server]: ") + error.what());
  }
  const TConnectionLimits limits =
      ConnectionLimitsFor(SysOption->MaxConnections, SysOption->MaxConnectionsPerClient,
                          socket_control::OpenDescriptorLimit());
  options.MaxConnections = limits.Total;
  options.MaxConnectionsPerPeer = limits.PerClient;
}

}  // namespace

TConnectionLimits ConnectionLimitsFor(std::int32_t maxConnections, std::int32_t maxPerClient,
                                      std::optional<std::size_t> descriptorLimit) {
  for (auto [key, value] : {std::pair{"MaxConnections", maxConnections},
                            std::pair{"MaxConnectionsPerClient", maxPerClient}}) {
    if (value < 0)
      throw std::invalid_argument(
          std::string(key) + " in [Server]: not a number of connections: " + std::to_string(value));
  }
  std::size_t ceiling = kConnectionsWithoutDescriptorLimit;
  if (descriptorLimit)
    ceiling = *descriptorLimit > kDescriptorReserve ? *descriptorLimit - kDescriptorReserve : 1;
  TConnectionLimits limits;
  limits.Total = ceiling;
  if (maxConnections > 0)
    limits.Total = descriptorLimit ? std::min<std::size_t>(maxConnections, ceiling)
                                   : static_cast<std::size_t>(maxConnections);
  limits.PerClient = std::max<std::size_t>(limits.Total / 4, 1);
  if (maxPerClient > 0)
    limits.PerClient = std::min<std::size_t>(maxPerClient, limits.Total);
  return limits;
}

TInterfaceServer::TInterfaceServer(std::chrono::milliseconds stopWait) : stopWait_(stopWait) {}

TInterfaceServer::~TInterfaceServer() = default;  // the request server stops itself

void TInterfaceServer::Start(int kind, TInfoMemo* memo, THandlerFactory factory) {
  if (started_)
    throw std::logic_error("The interface server has already been started");
  const TInterfaceKindInfo* info = FindInterfaceKind(kind);
  if (info == nullptr)
    throw std::invalid_argument("No interface kind " + std::to_string(kind));
  const std::int32_t portNo = *InterfacePortNo(kind);

  TRequestServerOptions options;
  options.HonourKeepConnection = info->HonoursKeepConnection;
  options.StopWait = stopWait_;
  options.PerformingStopWait = PerformingStopWait();
  options.Log = [](const std::string& line) { Log(line); };
  options.Status = status_;
  // Who may reach the server is settled before the start line: on a setting that
  // cannot be taken as it stands the server does not start, and the log says why.
  try {
    ReadServerSettings(options);
  } catch (const std::invalid_argument& error) {
    Log(error.what());
    throw;
  }
  server_ = std::make_unique<TRequestServer>(
      [memo, factory = std::move(factory)] { return factory(memo); }, std::move(options));
  memo_ = memo;
  started_ = true;

  if (memo_ != nullptr)
    memo_->AppendLine(std::string(info->StartLine));
  if (portNo < 1 || portNo > 65535)
    throw std::out_of_range("The port setting " + std::to_string(portNo) +
                            " is not a TCP port (1 to 65535)");
  server_->Start(static_cast<std::uint16_t>(portNo));
  if (status_ != nullptr)
    status_->ServerListening(server_->Port());
}

void TInterfaceServer::Stop() {
  if (!started_ || stopped_)
    return;
  stopped_ = true;
  std::exception_ptr timeout;
  try {
    server_->Stop();
  } catch (const TServerStopTimeout&) {
    // The server no longer listens and its connections are closed: say so, then
    // report the threads that are still running.
    timeout = std::current_exception();
  }
  if (status_ != nullptr)
    status_->ServerStopped();
  if (memo_ != nullptr)
    memo_->AppendLine(std::string(kInterfaceStoppedLine));
  if (timeout)
    std::rethrow_exception(timeout);
}
