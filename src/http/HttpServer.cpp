#include "http/HttpServer.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "server/AddressFilter.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

using TParser = http::request_parser<http::string_body>;
using TState = THttpParseResult::TState;

// How long a stop waits for handlers on threads of their own.
constexpr std::chrono::seconds kHandlerStopWait{30};

bool SameText(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

void Configure(TParser& parser, const THttpLimits& limits) {
  parser.header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(limits.MaxHeaderBytes, UINT32_MAX)));
  parser.body_limit(limits.MaxBodyBytes);
}

bool TooManyFields(const TParser& parser, const THttpLimits& limits) {
  const auto& fields = parser.get();
  return static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) >
         limits.MaxFieldCount;
}

// What a parser's error makes of the request: the end of the peer's stream or an
// incomplete request is no answer's matter (NeedMore), everything else is.
TState StateOf(const beast::error_code& ec) {
  if (ec == http::error::need_more || ec == http::error::end_of_stream ||
      ec == http::error::partial_message)
    return TState::NeedMore;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return TState::HeaderTooLarge;
  if (ec == http::error::body_limit)
    return TState::BodyTooLarge;
  if (ec.category() == make_error_code(http::error::bad_target).category())
    return TState::Malformed;
  return TState::NeedMore;  // the connection's own errors: timed out, reset, closed
}

int StatusOf(TState state) {
  switch (state) {
    case TState::Malformed:
      return 400;
    case TState::HeaderTooLarge:
    case TState::TooManyFields:
      return 431;
    case TState::BodyTooLarge:
      return 413;
    case TState::Complete:
    case TState::NeedMore:
      break;
  }
  return 0;
}

THttpRequest RequestFrom(TParser& parser, std::string peer) {
  auto& message = parser.get();
  THttpRequest request;
  request.Method = std::string(message.method_string());
  request.Target = std::string(message.target());
  for (const auto& field : message)
    request.Fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.Body = std::move(message.body());
  request.Peer = std::move(peer);
  return request;
}

std::string ReasonOf(int status) {
  return std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

THttpResponse ErrorResponse(int status) {
  THttpResponse response;
  response.Status = status;
  response.Body = ReasonOf(status) + "\n";
  return response;
}

// The peer's address as people write it: an IPv4 peer on an IPv6 socket as IPv4.
std::string AddressText(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

bool IsAllowed(const TAddressFilter& filter, const net::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return filter.Allows(std::span<const unsigned char>(bytes));
  }
  const auto bytes = address.to_v6().to_bytes();
  return filter.Allows(std::span<const unsigned char>(bytes));
}

// The TLS context of the server's connections: its certificate and key, TLS 1.2 and
// newer.
std::unique_ptr<net::ssl::context> TlsContext(const THttpTls& tls) {
  auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
  context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                       net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
  if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
    throw std::invalid_argument("TLS 1.2 cannot be required");
  const auto load = [](const std::filesystem::path& file, const char* what, auto step) {
    try {
      step(file.string());
    } catch (const boost::system::system_error& e) {
      throw std::invalid_argument(std::string("the ") + what + " \"" + file.string() +
                                  "\" cannot be used: " + e.code().message());
    }
  };
  load(tls.Certificate, "certificate",
       [&](const std::string& file) { context->use_certificate_chain_file(file); });
  load(tls.PrivateKey, "private key", [&](const std::string& file) {
    context->use_private_key_file(file, net::ssl::context::pem);
  });
  if (SSL_CTX_check_private_key(context->native_handle()) != 1)
    throw std::invalid_argument("the private key \"" + tls.PrivateKey.string() +
                                "\" is not the certificate's");
  return context;
}

}  // namespace

std::string_view THttpRequest::Path() const {
  const std::string_view target = Target;
  return target.substr(0, target.find('?'));
}

std::optional<std::string> THttpRequest::Field(std::string_view name) const {
  for (const auto& [fieldName, value] : Fields)
    if (SameText(fieldName, name))
      return value;
  return std::nullopt;
}

int THttpParseResult::ErrorStatus() const {
  return StatusOf(State);
}

THttpParseResult ParseHttpRequest(std::string_view bytes, const THttpLimits& limits) {
  THttpParseResult result;
  TParser parser;
  Configure(parser, limits);
  parser.eager(true);
  std::size_t used = 0;
  bool headerChecked = false;
  while (!parser.is_done()) {
    beast::error_code ec;
    const std::size_t taken = parser.put(net::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += taken;
    if (ec) {
      result.State = StateOf(ec);
      return result;
    }
    if (parser.is_header_done() && !headerChecked) {
      headerChecked = true;
      if (TooManyFields(parser, limits)) {
        result.State = TState::TooManyFields;
        return result;
      }
    }
    if (taken == 0 && !parser.is_done()) {
      result.State = TState::NeedMore;
      return result;
    }
  }
  result.State = TState::Complete;
  result.Used = used;
  result.Request = RequestFrom(parser, {});
  return result;
}

// What the server's thread works with. The sockets and their io_context go at Stop;
// the counters stay for as long as the server object.
struct THttpServer::TCore {
  TCore(THandler handler, THttpServerOptions options)
      : Handler(std::move(handler)), Options(std::move(options)) {}

  const THandler Handler;
  const THttpServerOptions Options;
  std::atomic<std::size_t> Open{0};
  // The handlers running on threads of their own (HandlerThreads), and whether the
  // server stops: their answers are then written no more.
  std::mutex HandlersMutex;
  std::condition_variable HandlersDone;
  std::size_t Handlers = 0;
  bool Stopping = false;
  std::atomic<std::uint64_t> Refused{0};

  struct TNet {
    // For HTTPS; made before the sockets, gone after them.
    std::unique_ptr<net::ssl::context> Tls;
    net::io_context Io{1};
    tcp::acceptor Acceptor{Io};
    net::steady_timer RetryTimer{Io};
  };
  std::unique_ptr<TNet> Net;

  void Accept();
  void Admit(tcp::socket socket);
  THttpResponse Answer(const THttpRequest& request) const {
    try {
      return Handler(request);
    } catch (...) {
      return ErrorResponse(500);
    }
  }
};

namespace {

// One connection: read a request, answer it, and again while the connection is kept.
// Written for any stream whose lowest layer is a beast::tcp_stream.
template <typename TStream>
class TSession : public std::enable_shared_from_this<TSession<TStream>> {
 public:
  using TCore = THttpServer::TCore;

  TSession(TCore& core, TStream stream, std::string peer)
      : core_(core),
        stream_(std::move(stream)),
        buffer_(core.Options.Limits.MaxHeaderBytes + core.Options.Limits.MaxBodyBytes),
        peer_(std::move(peer)) {
    ++core_.Open;
  }
  ~TSession() { --core_.Open; }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  void Start() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(core_.Options.RequestTimeout);
      stream_.async_handshake(
          net::ssl::stream_base::server,
          beast::bind_front_handler(&TSession::OnHandshake, this->shared_from_this()));
    } else {
      ReadRequest();
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<TStream, beast::tcp_stream>;

  void OnHandshake(beast::error_code ec) {
    if (ec)
      return Close();  // not TLS, an old version, or no common cipher
    ReadRequest();
  }

  void ReadRequest() {
    parser_.emplace();
    Configure(*parser_, core_.Options.Limits);
    beast::get_lowest_layer(stream_).expires_after(core_.Options.RequestTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        beast::bind_front_handler(&TSession::OnHeader, this->shared_from_this()));
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    if (ec)
      return Failed(StateOf(ec));
    if (TooManyFields(*parser_, core_.Options.Limits))
      return Failed(TState::TooManyFields);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&TSession::OnRequest, this->shared_from_this()));
  }

  void OnRequest(beast::error_code ec, std::size_t) {
    if (ec)
      return Failed(StateOf(ec));
    const bool keep = parser_->get().keep_alive();
    const bool head = parser_->get().method() == http::verb::head;
    const unsigned version = parser_->get().version();
    THttpRequest request = RequestFrom(*parser_, peer_);
    parser_.reset();
    if (!core_.Options.HandlerThreads)
      return Write(core_.Answer(request), version, keep, head);
    {
      std::lock_guard lock(core_.HandlersMutex);
      ++core_.Handlers;
    }
    std::thread([self = this->shared_from_this(), request = std::move(request), version, keep,
                 head]() mutable {
      TCore& core = self->core_;
      THttpResponse answer = core.Answer(request);
      std::lock_guard lock(core.HandlersMutex);
      // The session goes with the answer to the server's thread, or here, before the
      // server may free what it holds.
      if (!core.Stopping) {
        auto executor = self->stream_.get_executor();
        net::post(executor,
                  [self = std::move(self), answer = std::move(answer), version, keep,
                   head]() mutable { self->Write(std::move(answer), version, keep, head); });
      }
      self.reset();
      --core.Handlers;
      core.HandlersDone.notify_all();
    }).detach();
  }

  // A request the server refuses is answered and its connection closed; a peer that
  // went or timed out is closed.
  void Failed(TState state) {
    const int status = StatusOf(state);
    if (status == 0)
      return Close();
    Write(ErrorResponse(status), 11, false, false);
  }

  void Write(THttpResponse answer, unsigned version, bool keep, bool head) {
    response_ = {};
    response_.version(version);
    response_.result(static_cast<unsigned>(answer.Status));
    response_.set(http::field::server, "doorlock-interface");
    response_.set(http::field::content_type, answer.ContentType);
    for (const auto& [name, value] : answer.Fields)
      response_.set(name, value);
    response_.keep_alive(keep);
    response_.body() = std::move(answer.Body);
    response_.prepare_payload();
    if (head)
      response_.body().clear();  // the length stays that of the body a GET would get
    keep_ = keep;
    beast::get_lowest_layer(stream_).expires_after(core_.Options.WriteTimeout);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&TSession::OnWritten, this->shared_from_this()));
  }

  void OnWritten(beast::error_code ec, std::size_t) {
    if (ec || !keep_)
      return Close();
    ReadRequest();
  }

  void Close() {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }

  TCore& core_;
  TStream stream_;
  beast::flat_buffer buffer_;
  std::optional<TParser> parser_;
  http::response<http::string_body> response_;
  const std::string peer_;
  bool keep_ = false;
};

}  // namespace

void THttpServer::TCore::Accept() {
  Net->Acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted)
      return;
    if (ec) {
      // Out of descriptors, or the like: try again shortly rather than spin.
      Net->RetryTimer.expires_after(std::chrono::milliseconds(100));
      Net->RetryTimer.async_wait([this](beast::error_code waited) {
        if (!waited)
          Accept();
      });
      return;
    }
    Admit(std::move(socket));
    Accept();
  });
}

void THttpServer::TCore::Admit(tcp::socket socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec)
    return;  // gone already
  const bool full = Options.MaxConnections > 0 && Open >= Options.MaxConnections;
  if (!IsAllowed(Options.AllowedClients, peer.address()) || full) {
    ++Refused;
    socket.close(ec);
    return;
  }
  if (Net->Tls != nullptr)
    std::make_shared<TSession<beast::ssl_stream<beast::tcp_stream>>>(
        *this,
        beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *Net->Tls),
        AddressText(peer.address()))
        ->Start();
  else
    std::make_shared<TSession<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)),
                                                  AddressText(peer.address()))
        ->Start();
}

THttpServer::THttpServer(THandler handler, THttpServerOptions options)
    : core_(std::make_unique<TCore>(std::move(handler), std::move(options))) {}

THttpServer::~THttpServer() {
  Stop();
}

void THttpServer::Start(std::uint16_t port) {
  if (core_->Net != nullptr)
    throw std::logic_error("the HTTP server has been started already");
  beast::error_code ec;
  const net::ip::address address = net::ip::make_address(core_->Options.ListenAddress, ec);
  if (ec)
    throw std::invalid_argument("\"" + core_->Options.ListenAddress + "\" is no IP address");
  std::unique_ptr<net::ssl::context> tls;
  if (core_->Options.Tls)
    tls = TlsContext(*core_->Options.Tls);
  core_->Net = std::make_unique<TCore::TNet>();
  core_->Net->Tls = std::move(tls);
  core_->Stopping = false;
  tcp::acceptor& acceptor = core_->Net->Acceptor;
  const tcp::endpoint endpoint(address, port);
  try {
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    if (address.is_v6())
      acceptor.set_option(net::ip::v6_only(!address.is_unspecified()));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    core_->Net.reset();
    throw std::system_error(
        std::error_code(e.code().value(), std::system_category()),
        "Could not listen on " + core_->Options.ListenAddress + " port " + std::to_string(port));
  }
  port_ = acceptor.local_endpoint().port();
  core_->Accept();
  thread_ = std::thread([net = core_->Net.get()] { net->Io.run(); });
}

void THttpServer::Stop() {
  if (!thread_.joinable())
    return;
  {
    std::lock_guard lock(core_->HandlersMutex);
    core_->Stopping = true;
  }
  core_->Net->Io.stop();
  thread_.join();
  // A handler on a thread of its own still holds its connection: the sockets stay
  // until it has let go (its owner answers it at a stop), or for good when it never
  // does.
  std::unique_lock lock(core_->HandlersMutex);
  if (!core_->HandlersDone.wait_for(lock, kHandlerStopWait, [&] { return core_->Handlers == 0; })) {
    (void)core_->Net.release();
    return;
  }
  lock.unlock();
  // Closes the listening socket and every connection that is still open.
  core_->Net.reset();
}

std::size_t THttpServer::OpenConnections() const {
  return core_->Open;
}

std::uint64_t THttpServer::RefusedConnections() const {
  return core_->Refused;
}
