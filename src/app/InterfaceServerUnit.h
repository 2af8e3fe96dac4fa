#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/InterfaceKindUnit.h"
#include "messages/InfoMemo.h"
#include "server/MessageHandler.h"
#include "server/RequestServer.h"

// How many connections the request server takes at once: in all, and from one address.
struct TConnectionLimits {
  std::size_t Total = 0;
  std::size_t PerClient = 0;
};

// Files the process keeps for itself beside its connections: the log, Option.ini and
// its temporary, the database, the encoder host's pipes, the standard streams, the
// listening socket and the stop signal's.
inline constexpr std::size_t kDescriptorReserve = 64;
// The limit in all where the system sets none on open files (Windows).
inline constexpr std::size_t kConnectionsWithoutDescriptorLimit = 4096;

// The limits from the [Server] settings MaxConnections and MaxConnectionsPerClient (0:
// the default) and the number of files the process may open (`descriptorLimit`;
// nothing: no such limit). In all: the setting, or by default the descriptor limit less
// kDescriptorReserve, and never more than that; per client: the setting, or by default
// a quarter of the total, never more than the total and at least 1. Throws
// std::invalid_argument naming the setting when it is negative.
TConnectionLimits ConnectionLimitsFor(std::int32_t maxConnections, std::int32_t maxPerClient,
                                      std::optional<std::size_t> descriptorLimit);

// The request server of the main window, without the window: starts the server of an
// interface kind on that kind's port and shows the start and stop lines.
class TInterfaceServer {
 public:
  using THandlerFactory = ::THandlerFactory;

  explicit TInterfaceServer(std::chrono::milliseconds stopWait = std::chrono::milliseconds(5000));
  // Stops a running server without a line and without reporting a timeout.
  ~TInterfaceServer();
  TInterfaceServer(const TInterfaceServer&) = delete;
  TInterfaceServer& operator=(const TInterfaceServer&) = delete;

  // For kinds 1 to 4: takes the kind's port and the [Server] settings from SysOption,
  // appends the kind's start line to `memo`, then binds and listens on ListenAddress
  // (empty: every local IPv4 address), accepting only the peers of AllowedClients
  // (empty: anyone) and only as many connections as ConnectionLimitsFor allows. A connection stays
  // open when its handler asks for it only where the kind's row says so. The server's own lines
  // (refused peers, dropped requests) go to the process log. Throws std::system_error with the
  // socket layer's message when the port cannot be bound, std::out_of_range when the setting is no
  // TCP port (1 to 65535), and std::invalid_argument naming the setting and the entry when
  // ListenAddress is no IP address or an entry of AllowedClients is no address or range; the start
  // line is shown all the same and no connection is ever accepted. Throws std::invalid_argument,
  // showing nothing, for a kind outside 1 to 4, and std::logic_error when called a second time.
  void Start(int kind, TInfoMemo* memo, THandlerFactory factory);
  // Where the server reports its port and connections (before Start; may be null).
  void ReportTo(TRunStatus* status) { status_ = status; }

  // Stops the server (closing the idle connections, letting a request in progress
  // deliver its reply, and waiting for the connection threads), then appends the stop
  // line. When the threads did not all end within the stop wait, the stop line is
  // shown and then TServerStopTimeout is thrown. Does nothing when Start was not
  // called or Stop already ran.
  void Stop();

  bool Active() const { return server_ != nullptr && server_->Active(); }
  // The port listened on; 0 when not listening.
  std::uint16_t Port() const { return server_ != nullptr ? server_->Port() : 0; }
  // How long Stop waits for the connection threads.
  std::chrono::milliseconds StopWait() const { return stopWait_; }
  // How long Stop waits in all for a request still on the encoder (the encoder's close
  // wait), set before Start; at least StopWait.
  void SetPerformingStopWait(std::chrono::milliseconds wait) { performingStopWait_ = wait; }
  std::chrono::milliseconds PerformingStopWait() const {
    return std::max(stopWait_, performingStopWait_);
  }

 private:
  std::chrono::milliseconds stopWait_;
  std::chrono::milliseconds performingStopWait_{0};
  TInfoMemo* memo_ = nullptr;
  TRunStatus* status_ = nullptr;
  std::unique_ptr<TRequestServer> server_;
  bool started_ = false;
  bool stopped_ = false;
};
