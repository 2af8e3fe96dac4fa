#pragma once

// A loopback HTTPS client for the tests (Boost.Asio's SSL streams, apart from the
// standalone Asio of HttpClient.h): it trusts the test certificate only and checks
// that the certificate names 127.0.0.1.

#include <cstdint>
#include <string>

#include "support/TestCertificate.h"

struct TlsAnswer {
  bool handshake = false;
  std::string answer;  // what came back after the request, up to the close
};

// Sends `request` (whole HTTP/1.1 bytes) after the handshake and reads until the server
// closes. `maxVersion` (TLS1_1_VERSION, ...) caps the versions offered; 0 offers
// OpenSSL's defaults.
TlsAnswer TlsExchange(std::uint16_t port, const TestCertificate& trusted,
                      const std::string& request, int maxVersion = 0);

// A GET of /secure on a closed connection.
TlsAnswer TlsGetSecure(std::uint16_t port, const TestCertificate& trusted, int maxVersion = 0);
