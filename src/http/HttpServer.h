#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server/AddressFilter.h"

// One HTTP/1.1 request as the server hands it to its handler.
struct THttpRequest {
  std::string Method;  // as sent: "GET", "POST", ...
  std::string Target;  // as sent: "/status?x=1"
  // The header fields in the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> Fields;
  std::string Body;
  // The peer's address as text (an IPv4 peer on an IPv6 socket as IPv4).
  std::string Peer;

  // Target without its query ("?...").
  std::string_view Path() const;
  // The first field of that name (compared without regard to case).
  std::optional<std::string> Field(std::string_view name) const;
};

// The handler's answer. Content-Length, Connection and Server are the server's.
struct THttpResponse {
  int Status = 200;
  std::string ContentType = "text/plain; charset=utf-8";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Fields;
};

// The most a request may be. A request over a limit is answered (431 for its header,
// 413 for its body) and its connection closed.
struct THttpLimits {
  std::size_t MaxHeaderBytes = 8 * 1024;  // request line and fields together
  std::size_t MaxFieldCount = 64;
  std::size_t MaxBodyBytes = 64 * 1024;
};

// Reading one request from the bytes received, as the server does: the same parser
// (Boost.Beast's) with the same limits.
struct THttpParseResult {
  enum class TState { Complete, NeedMore, Malformed, HeaderTooLarge, TooManyFields, BodyTooLarge };
  TState State = TState::NeedMore;
  THttpRequest Request;     // when Complete
  std::size_t Used = 0;     // bytes of `bytes` the request took, when Complete
  int ErrorStatus() const;  // the HTTP status that answers a refused request; 0 otherwise
};
THttpParseResult ParseHttpRequest(std::string_view bytes, const THttpLimits& limits);

// HTTPS: the server's certificate (PEM, the server's own first, then its chain) and its
// private key (PEM). TLS 1.2 and newer only.
struct THttpTls {
  std::filesystem::path Certificate;
  std::filesystem::path PrivateKey;
};

struct THttpServerOptions {
  // The one local address to listen on, IPv4 or IPv6 ("::" takes IPv4 peers too).
  std::string ListenAddress = "127.0.0.1";
  // The peers that may connect; any other is closed as soon as it is accepted.
  TAddressFilter AllowedClients;
  THttpLimits Limits;
  // At most this many connections at once (0: no limit); one more is closed as soon as
  // it is accepted.
  std::size_t MaxConnections = 16;
  // Whether each request's handler runs on a thread of its own (a handler that waits,
  // as one that waits for an encoder, then holds up only its own connection); its
  // answer is written on the server's thread. Stop waits for those threads.
  bool HandlerThreads = false;
  // How long a connection may take to send a whole request, counted from its accept
  // or from the end of its previous reply (a kept connection waits that long for its
  // next request); slower ones are closed without an answer.
  std::chrono::milliseconds RequestTimeout{10000};
  // How long a reply may take to be written.
  std::chrono::milliseconds WriteTimeout{10000};
  // HTTPS when set: every connection starts with the TLS handshake, within
  // RequestTimeout; one that fails it is closed.
  std::optional<THttpTls> Tls;
};

// A small HTTP/1.1 server (Boost.Beast on Boost.Asio): one listening socket, one
// thread of its own that runs every connection asynchronously and calls the handler.
// The handler runs on that thread, one request at a time: a handler that waits long
// holds up the other connections, so such a use gets a server of its own. A handler
// that throws is answered 500. Connections are kept open as HTTP/1.1 asks, within
// RequestTimeout for each next request.
//
// The connection's work is written once for any stream type (HttpServer.cpp: TSession
// over beast::tcp_stream, or over an ssl_stream on it for HTTPS).
class THttpServer {
 public:
  using THandler = std::function<THttpResponse(const THttpRequest&)>;

  explicit THttpServer(THandler handler, THttpServerOptions options = {});
  ~THttpServer();  // stops
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Binds and listens on `port` (0: a port the system chooses, see Port()) and starts
  // serving. Throws std::system_error carrying the socket layer's message when the
  // port cannot be bound, std::invalid_argument naming ListenAddress when it is no IP
  // address, or naming the certificate or key file that cannot be read or do not
  // belong together, std::logic_error when already started.
  void Start(std::uint16_t port);
  std::uint16_t Port() const { return port_; }
  bool Active() const { return thread_.joinable(); }
  // Closes the listening socket and every connection (a reply being written is cut
  // off) and waits for the server's thread. Does nothing when not running.
  void Stop();

  // Connections open now, and those closed at their accept (a peer not allowed, or
  // the server full) since the start.
  std::size_t OpenConnections() const;
  std::uint64_t RefusedConnections() const;

  // What the server's thread works with (HttpServer.cpp).
  struct TCore;

 private:
  std::unique_ptr<TCore> core_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};
