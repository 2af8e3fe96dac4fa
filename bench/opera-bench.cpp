// What the OPERA Cloud endpoint adds to a key request before the encoder: reading and
// writing the JSON bodies, and a call over loopback as plain HTTP (behind a reverse
// proxy) and as HTTPS with a new TLS connection per call, as OPERA Cloud makes them.
// The key operations answer at once, so the figures are the endpoint's own.
//
//   build/bench/opera-bench
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "opera/OperaEndpoint.h"
#include "opera/OperaRoomKeys.h"
#include "support/HttpClient.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "support/TlsClient.h"

namespace {

const char* const kToken = "token-of-the-bench";
const char* const kAppKey = "0f8fad5b-d9cb-469f-a165-70867728950e";

const std::string& Body() {
  static const std::string body = nlohmann::json{
      {"keyType", "New"},
      {"encoderTerminal", "FD-PC-01"},
      {"encoderId", "1"},
      {"roomId", "1012"},
      {"noOfKeys", 1},
      {"reservationIdList", {{{"id", "112233"}, {"type", "Reservation"}}}},
      {"keyValidityStart", "2024-05-01T12:00:00Z"},
      {"keyValidityEnd", "2099-05-03T10:00:00Z"},
      {"roomKeyType", "HardKey"},
      {"keyUserType", "Guest"},
      {"keyRequestTime",
       "2024-05-01T11:59:00Z"}}.dump();
  return body;
}

std::string Request() {
  return "POST /fof/v1/hotels/HOTEL1/roomKeysOutbound HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Authorization: Bearer " +
         std::string(kToken) + "\r\nx-app-key: " + kAppKey +
         "\r\nContent-Type: application/json;charset=UTF-8\r\nConnection: close\r\n"
         "Content-Length: " +
         std::to_string(Body().size()) + "\r\n\r\n" + Body();
}

class InstantKeys : public TKeyOperations {
 public:
  void Submit(TKeyRequest, TAnswer answer) override { answer({"OK", "发卡成功", std::nullopt}); }
};

TOperaOption Option() {
  TOperaOption option;
  option.Enabled = true;
  option.Address = "127.0.0.1";
  option.HotelId = "HOTEL1";
  option.BearerToken = TOperaSecret::FromValue(kToken);
  option.AppKey = TOperaSecret::FromValue(kAppKey);
  return option;
}

void BM_JsonBodies(benchmark::State& state) {
  const TTimeZone hotel;
  const DateTime now = Now();
  for (auto _ : state) {
    const auto read = ReadRoomKeysOutbound(Body(), hotel, TOperaExtraAccess::Refuse);
    const auto& keys = std::get<TRoomKeysOutbound>(read);
    benchmark::DoNotOptimize(
        WriteRoomKeysOutboundDetails(keys, {"OK", "发卡成功", std::nullopt}, hotel, now));
  }
}
BENCHMARK(BM_JsonBodies);

void BM_CallOverHttp(benchmark::State& state) {
  InstantKeys keys;
  TOperaEndpoint endpoint(Option(), keys);
  endpoint.Start(0);
  const std::string request = Request();
  for (auto _ : state) {
    http_test::Client client(endpoint.Port());
    client.Send(request);
    benchmark::DoNotOptimize(client.Read());
  }
  endpoint.Stop();
}
BENCHMARK(BM_CallOverHttp)->Unit(benchmark::kMicrosecond);

void BM_CallOverHttpsNewConnection(benchmark::State& state) {
  TempDir dir;
  const TestCertificate cert = MakeTestCertificate(dir.Path());
  TOperaOption option = Option();
  option.Certificate = cert.Certificate;
  option.PrivateKey = cert.PrivateKey;
  InstantKeys keys;
  TOperaEndpoint endpoint(option, keys);
  endpoint.Start(0);
  const std::string request = Request();
  for (auto _ : state)
    benchmark::DoNotOptimize(TlsExchange(endpoint.Port(), cert, request));
  endpoint.Stop();
}
BENCHMARK(BM_CallOverHttpsNewConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
