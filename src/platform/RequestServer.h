#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/MessageHandler.h"
#include "platform/RequestFramer.h"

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
  std::chrono::milliseconds StopCheckInterval{250};
  // Listen on the loopback address only, instead of every local IPv4 address (for
  // benchmarks and tools that must not be reachable from outside).
  bool LoopbackOnly = false;
};

// The TCP request server: one listening socket on every local IPv4 address, a new
// thread for every accepted connection, blocking reads and writes.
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
// The factory and everything it captures are shared with the connection threads and
// live until the last of them has ended, even past the server object itself.
class TRequestServer {
 public:
  using THandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;

  static constexpr std::size_t MaxRequestLength = TRequestFramer::MaxRequestLength;
  static constexpr int ListenBacklog = 15;

  explicit TRequestServer(THandlerFactory factory, TRequestServerOptions options = {});
  // Stops the server if it is running; a stop timeout is not reported from here.
  ~TRequestServer();
  TRequestServer(const TRequestServer&) = delete;
  TRequestServer& operator=(const TRequestServer&) = delete;

  // Binds and listens on `port` (0: a port the system chooses, see Port()) and starts
  // accepting. Throws std::system_error carrying the socket layer's message when the
  // port cannot be bound; the server then serves nothing. Throws std::logic_error
  // when the server is already running or has been stopped.
  void Start(std::uint16_t port);

  // The port the server listens on; 0 before a successful Start.
  std::uint16_t Port() const { return port_; }
  // True between a successful Start and Stop.
  bool Active() const { return acceptThread_.joinable(); }

  // Stops listening, closes every open connection (a read that is waiting fails) and
  // waits for the connection threads, looking every StopCheckInterval for at most
  // StopWait. Throws TServerStopTimeout when threads are still running after that.
  // Does nothing when the server is not running.
  void Stop();

 private:
  struct TCore;
  std::shared_ptr<TCore> core_;
  std::thread acceptThread_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};
