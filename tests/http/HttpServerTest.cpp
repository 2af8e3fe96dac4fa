#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/HttpServer.h"
#include "support/HttpClient.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "support/TlsClient.h"

namespace {

using http_test::Client;
using http_test::Response;
using namespace std::chrono_literals;

// Answers with what it was asked: method, path, the X-Probe field and the body.
THttpResponse Echo(const THttpRequest& request) {
  if (request.Path() == "/throw")
    throw std::runtime_error("handler failed");
  THttpResponse response;
  response.ContentType = "text/x-echo";
  response.Body = request.Method + " " + std::string(request.Path()) + " " +
                  request.Field("x-probe").value_or("-") + " " + request.Body + " " + request.Peer;
  response.Fields.emplace_back("X-Answer", "yes");
  return response;
}

class HttpServerFixture : public ::testing::Test {
 protected:
  void Start(THttpServerOptions options = {}) {
    server_ = std::make_unique<THttpServer>(Echo, std::move(options));
    server_->Start(0);
    ASSERT_TRUE(server_->Active());
    ASSERT_NE(server_->Port(), 0);
  }
  std::uint16_t Port() const { return server_->Port(); }

  std::unique_ptr<THttpServer> server_;
};

TEST_F(HttpServerFixture, AnswersWithTheHandlersResponseOnAKeptConnection) {
  Start();
  Client client(Port());
  client.Send(
      "POST /path/x?query=1 HTTP/1.1\r\nHost: h\r\nX-PROBE: seen\r\nContent-Length: 4\r\n\r\nbody");
  const Response first = client.Read();
  ASSERT_EQ(first.outcome, Response::Received);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "POST /path/x seen body 127.0.0.1");
  EXPECT_EQ(first.Field("Content-Type"), "text/x-echo");
  EXPECT_EQ(first.Field("X-Answer"), "yes");
  // The same connection serves the next request.
  const Response second = client.Get("/again");
  ASSERT_EQ(second.outcome, Response::Received);
  EXPECT_EQ(second.body, "GET /again -  127.0.0.1");
}

TEST_F(HttpServerFixture, HeadGetsTheFieldsWithoutTheBody) {
  Start();
  Client client(Port());
  client.Send("HEAD /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const Response head = client.Read();
  // The fields came, then the end of the stream instead of the body.
  EXPECT_EQ(head.outcome, Response::Closed);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Field("Content-Length"),
            std::to_string(std::string("HEAD /x -  127.0.0.1").size()));
}

TEST_F(HttpServerFixture, HandlerThatThrowsIsAnswered500AndTheServerGoesOn) {
  Start();
  Client client(Port());
  EXPECT_EQ(client.Get("/throw").status, 500);
  EXPECT_EQ(client.Get("/fine").status, 200);
}

TEST_F(HttpServerFixture, HttpOnePointZeroConnectionIsClosedAfterItsAnswer) {
  Start();
  Client client(Port());
  client.Send("GET /old HTTP/1.0\r\n\r\n");
  const Response response = client.Read();
  ASSERT_EQ(response.outcome, Response::Received);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(client.ClosedWithoutAnswer());
}

struct BadRequestCase {
  const char* name;
  std::string bytes;
  int status;
};

class HttpServerBadRequest : public HttpServerFixture,
                             public ::testing::WithParamInterface<BadRequestCase> {};

THttpLimits SmallLimits() {
  return {.MaxHeaderBytes = 512, .MaxFieldCount = 4, .MaxBodyBytes = 16};
}

std::string Fields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i)
    fields += "X-F" + std::to_string(i) + ": v\r\n";
  return fields;
}

TEST_P(HttpServerBadRequest, IsAnsweredWithItsStatusAndClosed) {
  Start({.Limits = SmallLimits()});
  Client client(Port());
  client.Send(GetParam().bytes);
  const Response response = client.Read();
  ASSERT_EQ(response.outcome, Response::Received) << GetParam().name;
  EXPECT_EQ(response.status, GetParam().status) << GetParam().name;
  EXPECT_TRUE(client.ClosedWithoutAnswer());
  // The server serves the next connection.
  EXPECT_EQ(Client(Port()).Get("/").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpServerBadRequest,
    ::testing::Values(
        BadRequestCase{"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
        BadRequestCase{"bad length", "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
        BadRequestCase{"long header",
                       "GET /" + std::string(600, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 431},
        BadRequestCase{"too many fields", "GET / HTTP/1.1\r\n" + Fields(5) + "\r\n", 431},
        BadRequestCase{"long body",
                       "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'b'),
                       413}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::ranges::replace(name, ' ', '_');
      return name;
    });

TEST_F(HttpServerFixture, RequestAtTheLimitsIsServed) {
  Start({.Limits = SmallLimits()});
  Client client(Port());
  client.Send("POST / HTTP/1.1\r\nHost: h\r\n" + Fields(2) + "Content-Length: 16\r\n\r\n" +
              std::string(16, 'b'));
  const Response response = client.Read();
  ASSERT_EQ(response.outcome, Response::Received);
  EXPECT_EQ(response.status, 200);
}

TEST_F(HttpServerFixture, SlowClientIsClosedWithoutAnswer) {
  Start({.RequestTimeout = 200ms});
  Client client(Port());
  client.Send("GET / HTTP/1.1\r\nHost:");
  EXPECT_TRUE(client.ClosedWithoutAnswer());
}

TEST_F(HttpServerFixture, IdleKeptConnectionIsClosedAfterTheRequestTimeout) {
  Start({.RequestTimeout = 200ms});
  Client client(Port());
  EXPECT_EQ(client.Get("/").status, 200);
  EXPECT_TRUE(client.ClosedWithoutAnswer());
}

TEST_F(HttpServerFixture, ConnectionOverTheLimitIsClosedAtItsAccept) {
  Start({.MaxConnections = 2});
  Client first(Port());
  Client second(Port());
  // Both are served, so both are counted.
  ASSERT_EQ(first.Get("/").status, 200);
  ASSERT_EQ(second.Get("/").status, 200);
  EXPECT_EQ(server_->OpenConnections(), 2u);
  Client third(Port());
  EXPECT_TRUE(third.ClosedWithoutAnswer());
  EXPECT_EQ(server_->RefusedConnections(), 1u);
  // The kept ones still serve.
  EXPECT_EQ(first.Get("/").status, 200);
}

TEST_F(HttpServerFixture, PeerOutsideAllowedClientsIsClosedAtItsAccept) {
  Start({.AllowedClients = TAddressFilter::Parse("10.0.0.0/8")});
  Client client(Port());
  EXPECT_TRUE(client.ClosedWithoutAnswer());
  EXPECT_EQ(server_->RefusedConnections(), 1u);
}

TEST_F(HttpServerFixture, PeerInsideAllowedClientsIsServed) {
  Start({.AllowedClients = TAddressFilter::Parse("10.0.0.0/8, 127.0.0.1")});
  EXPECT_EQ(Client(Port()).Get("/").status, 200);
  EXPECT_EQ(server_->RefusedConnections(), 0u);
}

TEST_F(HttpServerFixture, StopClosesOpenConnections) {
  Start();
  Client client(Port());
  ASSERT_EQ(client.Get("/").status, 200);
  server_->Stop();
  EXPECT_FALSE(server_->Active());
  EXPECT_TRUE(client.ClosedWithoutAnswer());
  EXPECT_EQ(server_->OpenConnections(), 0u);
}

TEST(HttpServer, PortInUseAndBadAddressAreReported) {
  THttpServer first(Echo);
  first.Start(0);
  THttpServer second(Echo);
  EXPECT_THROW(second.Start(first.Port()), std::system_error);
  EXPECT_FALSE(second.Active());
  THttpServer third(Echo, {.ListenAddress = "localhost"});
  EXPECT_THROW(third.Start(0), std::invalid_argument);
  EXPECT_THROW(first.Start(0), std::logic_error);
}

TEST(HttpServer, ListensOnIpv6Loopback) {
  THttpServer server(Echo, {.ListenAddress = "::1"});
  server.Start(0);
  Client client(server.Port(), "::1");
  const Response response = client.Get("/six");
  EXPECT_EQ(response.body, "GET /six -  ::1");
}

struct ParseCase {
  const char* name;
  std::string bytes;
  THttpParseResult::TState state;
  int status;
};

TEST(ParseHttpRequest, ReadsAsTheServerDoes) {
  using S = THttpParseResult::TState;
  const std::vector<ParseCase> cases = {
      {"complete", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", S::Complete, 0},
      {"header cut", "GET /a HTTP/1.1\r\nHo", S::NeedMore, 0},
      {"body cut", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", S::NeedMore, 0},
      {"empty", "", S::NeedMore, 0},
      {"garbage", "\x01\x02 / HTTP/1.1\r\n\r\n", S::Malformed, 400},
      {"long header", "GET /" + std::string(600, 'a') + " HTTP/1.1\r\n\r\n", S::HeaderTooLarge,
       431},
      {"too many fields", "GET / HTTP/1.1\r\n" + Fields(5) + "\r\n", S::TooManyFields, 431},
      {"long body", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", S::BodyTooLarge, 413},
  };
  for (const ParseCase& c : cases) {
    const THttpParseResult result = ParseHttpRequest(c.bytes, SmallLimits());
    EXPECT_EQ(result.State, c.state) << c.name;
    EXPECT_EQ(result.ErrorStatus(), c.status) << c.name;
  }
}

TEST(ParseHttpRequest, TakesOneRequestOfSeveral) {
  const std::string first = "POST /p?q HTTP/1.1\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nabc";
  const THttpParseResult result = ParseHttpRequest(first + "GET / HTTP/1.1\r\n\r\n", SmallLimits());
  ASSERT_EQ(result.State, THttpParseResult::TState::Complete);
  EXPECT_EQ(result.Used, first.size());
  EXPECT_EQ(result.Request.Method, "POST");
  EXPECT_EQ(result.Request.Target, "/p?q");
  EXPECT_EQ(result.Request.Path(), "/p");
  EXPECT_EQ(result.Request.Field("x-a"), "1");
  EXPECT_EQ(result.Request.Field("x-b"), std::nullopt);
  EXPECT_EQ(result.Request.Body, "abc");
}

class HttpsServerFixture : public HttpServerFixture {
 protected:
  void StartTls() {
    THttpServerOptions options;
    options.Tls = THttpTls{cert_.Certificate, cert_.PrivateKey};
    options.RequestTimeout = 2s;
    Start(std::move(options));
  }
  TempDir dir_;
  TestCertificate cert_ = MakeTestCertificate(dir_.Path());
};

TEST_F(HttpsServerFixture, ServesOverTlsOneTwoAndNewer) {
  StartTls();
  for (const int version : {0, TLS1_2_VERSION}) {
    const TlsAnswer outcome = TlsGetSecure(Port(), cert_, version);
    ASSERT_TRUE(outcome.handshake) << version;
    EXPECT_EQ(outcome.answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << outcome.answer;
    EXPECT_NE(outcome.answer.find("GET /secure -  127.0.0.1"), std::string::npos);
  }
}

TEST_F(HttpsServerFixture, RefusesOlderTlsAndPlainHttp) {
  StartTls();
  EXPECT_FALSE(TlsGetSecure(Port(), cert_, TLS1_1_VERSION).handshake);
  EXPECT_FALSE(TlsGetSecure(Port(), cert_, TLS1_VERSION).handshake);
  // Plain HTTP gets no answer: the bytes are no TLS handshake.
  Client plain(Port());
  const Response response = plain.Get("/secure");
  EXPECT_NE(response.outcome, Response::Received) << response.head;
  // The server goes on.
  EXPECT_TRUE(TlsGetSecure(Port(), cert_).handshake);
}

TEST_F(HttpsServerFixture, CertificateOrKeyThatCannotBeUsedIsReportedByName) {
  std::filesystem::create_directory(dir_ / "other");
  const TestCertificate other = MakeTestCertificate(dir_ / "other");
  const struct {
    THttpTls tls;
    const char* named;
  } cases[] = {
      {{dir_ / "missing.pem", cert_.PrivateKey}, "missing.pem"},
      {{cert_.Certificate, dir_ / "missing-key.pem"}, "missing-key.pem"},
      // Another certificate's key.
      {{cert_.Certificate, other.PrivateKey}, "key.pem\" cannot be used: key values mismatch"},
  };
  for (const auto& c : cases) {
    THttpServerOptions options;
    options.Tls = c.tls;
    THttpServer server(Echo, options);
    try {
      server.Start(0);
      ADD_FAILURE() << "started with " << c.named;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
    EXPECT_FALSE(server.Active());
  }
}

}  // namespace
