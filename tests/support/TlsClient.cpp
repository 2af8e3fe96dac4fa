#include "support/TlsClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

TlsAnswer TlsExchange(std::uint16_t port, const TestCertificate& trusted,
                      const std::string& request, int maxVersion) {
  namespace net = boost::asio;
  net::io_context io;
  net::ssl::context context(net::ssl::context::tls_client);
  context.load_verify_file(trusted.Certificate.string());
  context.set_verify_mode(net::ssl::verify_peer);
  if (maxVersion != 0) {
    // 0 as the minimum means the lowest version the library supports.
    SSL_CTX_set_min_proto_version(context.native_handle(), 0);
    SSL_CTX_set_max_proto_version(context.native_handle(), maxVersion);
    // Old versions need the old ciphers, which OpenSSL's default level refuses.
    SSL_CTX_set_security_level(context.native_handle(), 0);
  }
  net::ssl::stream<net::ip::tcp::socket> stream(io, context);
  stream.set_verify_callback(net::ssl::host_name_verification("127.0.0.1"));
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
  TlsAnswer outcome;
  boost::system::error_code ec;
  stream.handshake(net::ssl::stream_base::client, ec);
  // The answer stays empty and handshake false.
  if (ec)
    return outcome;
  outcome.handshake = true;
  net::write(stream, net::buffer(request), ec);
  char buffer[4096];
  // A failed write skips the reading. Otherwise the loop runs until a read reports an error, and
  // the server's close counts as one.
  while (!ec) {
    const std::size_t n = stream.read_some(net::buffer(buffer), ec);
    outcome.answer.append(buffer, n);
  }
  return outcome;
}

// The Connection: close header matters: TlsExchange reads until the connection ends.
TlsAnswer TlsGetSecure(std::uint16_t port, const TestCertificate& trusted, int maxVersion) {
  return TlsExchange(port, trusted, "GET /secure HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                     maxVersion);
}
