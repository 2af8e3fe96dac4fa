#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/AddressFilter.h"
#include "server/MessageHandler.h"
#include "server/RequestFramer.h"

// The run's status, reported to (status/RunStatus.h); not owned.
class TRunStatus;

// Stopping the server gave up waiting for connection threads that are still running.
// The server is stopped all the same; those threads end on their own later.
class TServerStopTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TRequestServerOptions {
  // Whether a connection stays open after a reply when its handler set
  // KeepConnection (the door-lock kind). Otherwise every connection is closed after
  // its first request.
  bool HonourKeepConnection = false;
  // How long Stop waits for the connection threads, and how often it looks.
  std::chrono::milliseconds StopWait{5000};
  // How long Stop waits in all for a connection still performing its request after
  // StopWait (one on the encoder, whose card may still be written and must then be
  // answered); not less than StopWait.
  std::chrono::milliseconds PerformingStopWait{0};
  std::chrono::milliseconds StopCheckInterval{250};
  // Listen on the loopback address only, instead of every local IPv4 address (for
  // benchmarks and tools that must not be reachable from outside).
  bool LoopbackOnly = false;
  // The one local address to listen on, IPv4 or IPv6 (for "::", IPv4 peers too);
  // empty: every local IPv4 address (the loopback address with LoopbackOnly).
  std::string ListenAddress;
  // The peers that may connect; a connection from any other address is closed as soon
  // as it is accepted, before anything is read. Refusals are logged per peer as
  // TRefusalCounter says: the first at once, then at most one line a minute with their
  // number, and at the stop the numbers not yet logged. Those lines are written by a
  // thread of the server's own, so that a flood of refused peers never makes accepting
  // wait for the log.
  TAddressFilter AllowedClients;
  // At most this many connections at once (0: no limit), and at most
  // MaxConnectionsPerPeer of them from one address (0: no limit). A connection over
  // the peer's limit is closed as soon as it is accepted, before anything is read, and
  // counted as a refusal ("over the connection limit"). When all MaxConnections are
  // taken, a connection from a peer that holds fewer of them than the largest holder
  // is admitted all the same: an idle connection of a peer holding more is closed to
  // make room, and counted per peer as an eviction. Peers that have never been served
  // a request lose theirs first, then peers served before (the PMS); among those, the
  // largest holder's connection that has waited longest for a request. Never closed to
  // make room: a connection performing a request, or one that has received part of its
  // next request. A peer holding as many as every holder of such idle connections is
  // refused. So peers that fill the server, from however many addresses, cannot keep
  // out one that holds fewer, nor push out the PMS's kept connection while any of
  // theirs is idle. A connection counts until its thread has ended or it is closed to
  // make room. Within the limits a connection may wait for its request for as long as
  // it likes.
  std::size_t MaxConnections = 0;
  std::size_t MaxConnectionsPerPeer = 0;
  // How long a reply may take to be written; a reply that cannot be written within
  // this time fails, as a write to a broken connection does.
  std::chrono::milliseconds SendTimeout{30000};
  // Where the server writes its own log lines (a refused peer, requests dropped);
  // empty: nowhere. Called on the server's threads, so it must be safe to call from
  // several threads at once.
  std::function<void(const std::string&)> Log;
  // Where the server reports its connections, refusals and evictions (may be null).
  TRunStatus* Status = nullptr;
};

// The TCP request server: one listening socket (by default on every local IPv4
// address), a new thread for every accepted connection, blocking reads and writes.
//
// A connection thread repeats, for as long as the connection stays open: create a
// handler through the factory, read one request (the bytes before the next NUL, at
// most MaxRequestLength of them), decode it (DecodeRequest), call HandleRequest once,
// free the handler. Then the connection is closed, unless HonourKeepConnection is on,
// the handler returned normally and KeepConnection is set; then the thread waits for
// the next request. A request that is too long, a peer that closes before its NUL, a
// broken connection or a handler (or factory) that throws ends the connection without
// a byte written by the server; the server itself never writes to a connection.
//
// A connection also stops taking requests, even when it is kept, once a reply could
// not be written, once the server is stopping, and once its peer has ended or reset
// the connection: a request that was already received behind the one just served is
// started only when the peer is, at that moment, still connected. The request in
// progress always runs to its end (at a stop, its reply is still delivered); what was
// received and not started is dropped with one log line that says how many bytes were
// dropped.
//
// Closing is orderly: the server shuts down its sending side, so the peer reads the
// reply and then the end of the stream, and reads and discards what the peer still
// sends (at most CloseDrainBytes, for at most CloseDrainWait) before it closes the
// socket, so that unread input does not make the system reset the connection.
//
// The factory and everything it captures are shared with the connection threads and
// live until the last of them has ended, even past the server object itself.
class TRequestServer {
 public:
  using THandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;

  static constexpr std::size_t MaxRequestLength = TRequestFramer::MaxRequestLength;
  static constexpr int ListenBacklog = 15;
  static constexpr std::chrono::milliseconds CloseDrainWait{1000};
  static constexpr std::size_t CloseDrainBytes = 64 * 1024;
  // Refusal lines waiting for the log's thread; more are dropped (a log that is stuck).
  static constexpr std::size_t MaxRefusalLines = 1024;

  explicit TRequestServer(THandlerFactory factory, TRequestServerOptions options = {});
  // Stops the server if it is running; a stop timeout is not reported from here.
  ~TRequestServer();
  TRequestServer(const TRequestServer&) = delete;
  TRequestServer& operator=(const TRequestServer&) = delete;

  // Binds and listens on `port` (0: a port the system chooses, see Port()) and starts
  // accepting. Throws std::system_error carrying the socket layer's message when the
  // port cannot be bound, and std::invalid_argument naming ListenAddress when that is
  // no IP address; the server then serves nothing. Throws std::logic_error when the
  // server is already running or has been stopped.
  void Start(std::uint16_t port);

  // The port the server listens on; 0 before a successful Start.
  std::uint16_t Port() const { return port_; }
  // True between a successful Start and Stop.
  bool Active() const { return acceptThread_.joinable(); }

  // Stops accepting and reading requests: a connection waiting for a request is closed
  // at once (a read that is waiting fails); a request being performed finishes and its
  // reply is written, then its connection is closed; no request received but not yet
  // started is started (each connection that drops such bytes logs them). Waits for the
  // connection threads, looking every StopCheckInterval for at most StopWait, and for
  // those still performing a request up to PerformingStopWait. When threads are still
  // running after that, closes their connections too (a reply still to come fails) and
  // throws TServerStopTimeout. Does nothing when the server is not
  // running.
  void Stop();

 private:
  struct TCore;
  std::shared_ptr<TCore> core_;
  std::thread acceptThread_;
  // Writes the refusal lines; running only while some peers are refused.
  std::thread refusalThread_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};
