#include "platform/RequestServer.h"

#include <algorithm>
#include <asio.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/RequestDecoder.h"
#include "platform/RequestFramer.h"

using asio::ip::tcp;

namespace {

// One accepted connection as a handler sees it.
class TServedConnection final : public TConnection {
 public:
  explicit TServedConnection(tcp::socket socket) : Socket(std::move(socket)) {}

  void Write(std::string_view bytes) override {
    std::error_code ec;
    asio::write(Socket, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec)
      throw std::system_error(ec, "Could not write the reply");
  }

  tcp::socket Socket;
  // Bytes received and not yet consumed; the start of the next request.
  TRequestFramer Framer;
};

// Reads one request from the connection: the bytes before the next NUL. Bytes after
// the NUL stay buffered for the next request. False when the request is too long, or
// when the connection ends or breaks first.
bool ReadRequest(TServedConnection& connection, std::string& request) {
  char chunk[4096];
  for (;;) {
    switch (connection.Framer.Next(request)) {
      case TRequestFramer::Result::Request:
        return true;
      case TRequestFramer::Result::TooLong:
        return false;
      case TRequestFramer::Result::NeedMore:
        break;
    }
    std::error_code ec;
    const std::size_t received = connection.Socket.read_some(
        asio::buffer(chunk, std::min(sizeof chunk, connection.Framer.Room())), ec);
    if (ec)
      return false;
    connection.Framer.Append(std::string_view(chunk, received));
  }
}

}  // namespace

// What the accepting thread and the connection threads share. Each connection thread
// holds it (and with it the factory and the sockets' io_context) until it ends.
struct TRequestServer::TCore : std::enable_shared_from_this<TRequestServer::TCore> {
  TCore(THandlerFactory factory, TRequestServerOptions options)
      : Factory(std::move(factory)), Options(options) {}

  asio::io_context Io;
  tcp::acceptor Acceptor{Io};
  asio::steady_timer RetryTimer{Io};
  const THandlerFactory Factory;
  const TRequestServerOptions Options;

  std::mutex Mutex;
  std::condition_variable ThreadEnded;
  // Connections whose thread is running; Stop shuts them down.
  std::unordered_set<TServedConnection*> Open;
  std::size_t RunningThreads = 0;

  void Accept();
  void StartConnection(tcp::socket peer);
  void Serve(TServedConnection& connection);
  static void RunConnection(std::shared_ptr<TCore> core,
                            std::shared_ptr<TServedConnection> connection);
};

void TRequestServer::TCore::Accept() {
  Acceptor.async_accept([this](std::error_code ec, tcp::socket peer) {
    if (!Acceptor.is_open())
      return;
    if (ec) {
      // Out of descriptors or memory, for instance: try again shortly rather than spin.
      RetryTimer.expires_after(std::chrono::milliseconds(100));
      RetryTimer.async_wait([this](std::error_code timerEc) {
        if (!timerEc && Acceptor.is_open())
          Accept();
      });
      return;
    }
    StartConnection(std::move(peer));
    Accept();
  });
}

void TRequestServer::TCore::StartConnection(tcp::socket peer) {
  std::shared_ptr<TServedConnection> connection;
  try {
    connection = std::make_shared<TServedConnection>(std::move(peer));
  } catch (...) {
    return;  // the socket is closed as it goes
  }
  {
    std::lock_guard lock(Mutex);
    Open.insert(connection.get());
    ++RunningThreads;
  }
  try {
    std::thread(RunConnection, shared_from_this(), connection).detach();
  } catch (...) {
    // No thread for it: drop the connection and go on accepting.
    std::lock_guard lock(Mutex);
    Open.erase(connection.get());
    --RunningThreads;
    std::error_code ignored;
    connection->Socket.close(ignored);
  }
}

void TRequestServer::TCore::Serve(TServedConnection& connection) {
  try {
    for (;;) {
      std::unique_ptr<TMessageHandler> handler = Factory();
      if (!handler)
        return;
      std::string request;
      if (!ReadRequest(connection, request))
        return;
      handler->HandleRequest(connection, DecodeRequest(request));
      handler.reset();
      if (!(Options.HonourKeepConnection && connection.KeepConnection))
        return;
    }
  } catch (...) {
    // A handler that raised: no reply has been written by the server, the connection
    // is closed and the server goes on.
  }
}

void TRequestServer::TCore::RunConnection(std::shared_ptr<TCore> core,
                                          std::shared_ptr<TServedConnection> connection) {
  core->Serve(*connection);
  std::lock_guard lock(core->Mutex);
  core->Open.erase(connection.get());
  std::error_code ignored;
  connection->Socket.close(ignored);
  // The socket belongs to core->Io: release it while the core is surely alive.
  connection.reset();
  --core->RunningThreads;
  core->ThreadEnded.notify_all();
}

TRequestServer::TRequestServer(THandlerFactory factory, TRequestServerOptions options)
    : core_(std::make_shared<TCore>(std::move(factory), options)) {}

TRequestServer::~TRequestServer() {
  try {
    Stop();
  } catch (...) {
    // A timeout here has nobody to be reported to; the late threads keep the core alive.
  }
}

void TRequestServer::Start(std::uint16_t port) {
  if (Active() || stopped_)
    throw std::logic_error("The request server cannot be started again");
  tcp::acceptor& acceptor = core_->Acceptor;
  const tcp::endpoint endpoint(
      core_->Options.LoopbackOnly ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any(),
      port);
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // Lets a restarted program bind while old connections linger in TIME_WAIT; on
  // Windows the same option would let two servers share the port.
  if (!ec)
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec)
    acceptor.bind(endpoint, ec);
  if (!ec)
    acceptor.listen(ListenBacklog, ec);
  if (!ec)
    port_ = acceptor.local_endpoint(ec).port();
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
    port_ = 0;
    throw std::system_error(ec, "Could not listen on TCP port " + std::to_string(port));
  }
  core_->Accept();
  acceptThread_ = std::thread([core = core_] {
    try {
      core->Io.run();
    } catch (...) {
      // Accepting ends; open connections are served to their end.
    }
  });
}

void TRequestServer::Stop() {
  if (!Active())
    return;
  stopped_ = true;
  asio::post(core_->Io, [core = core_.get()] {
    std::error_code ignored;
    core->Acceptor.close(ignored);
    core->RetryTimer.cancel();
  });
  acceptThread_.join();

  std::unique_lock lock(core_->Mutex);
  for (TServedConnection* connection : core_->Open) {
    std::error_code ignored;
    connection->Socket.shutdown(tcp::socket::shutdown_both, ignored);
#ifdef _WIN32
    // Winsock's shutdown leaves a read that is already waiting blocked: cancel it.
    CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(connection->Socket.native_handle())),
               nullptr);
#endif
  }
  const auto deadline = std::chrono::steady_clock::now() + core_->Options.StopWait;
  while (core_->RunningThreads > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      break;
    core_->ThreadEnded.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                          core_->Options.StopCheckInterval, deadline - now));
  }
  if (core_->RunningThreads > 0) {
    throw TServerStopTimeout(std::to_string(core_->RunningThreads) +
                             " connection thread(s) still running after " +
                             std::to_string(core_->Options.StopWait.count()) + " ms");
  }
}
