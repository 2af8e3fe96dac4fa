// What the OPERA Cloud endpoint adds to a key request, against the FIAS link's way.
//
// The protocols alone: a FIAS KR record read from its frame and its KA answer framed,
// against OPERA's JSON body read and its answer written; and an OPERA call over
// loopback as plain HTTP (behind a reverse proxy) and as HTTPS with a new TLS
// connection per call, as OPERA Cloud makes them, on key operations that answer at
// once (the endpoint's own cost).
//
// A whole key request on the same key operations (TKeyService, one encoder): a KR
// record through TFiasKeyService, frame in to frame out, the same KR through the FIAS
// link from a PMS on loopback, and the same new key as an OPERA call over HTTP and
// over HTTPS on a new connection. /0: the encoder writes at once (a driver of this
// benchmark's), so the differences are the protocols'; /1: the simulated encoder
// behind its encoder host, as a run has it.
//
// The TLS handshake uses the key exchange that OpenSSL's system configuration prefers;
// OPENSSL_CONF=/dev/null measures it with OpenSSL's own defaults.
//
//   build/bench/opera-bench [--benchmark_repetitions=3 --benchmark_report_aggregates_only=true]
#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "encoder/BaseDoorlockUnit.h"
#include "encoder/Encoder.h"
#include "encoder/WrenDll.h"
#include "fias/FiasFraming.h"
#include "fias/FiasKeyService.h"
#include "fias/FiasLink.h"
#include "keys/KeyService.h"
#include "opera/OperaEndpoint.h"
#include "opera/OperaRoomKeys.h"
#include "platform/IniFile.h"
#include "support/BuildFiles.h"
#include "support/HttpClient.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "support/TlsClient.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// The KR for the same new key as Body(): key coder 1, room 1012, departure 2099-05-03
// 10:00 (Body()'s keyValidityEnd in the hotel's time, which is UTC on the machines
// that run this; another zone moves the departure, not the cost).
const char* const kKeyRecord = "KR|KC1|KTN|RN1012|WSFD-PC-01|G#112233|GD990503|DT10:00|";

std::string KeyRecord() {
  return FrameFiasRecord(*ParseFiasRecord(kKeyRecord));
}

void BM_FiasRecords(benchmark::State& state) {
  const std::string frame = KeyRecord();
  TFiasDeframer deframer([](const std::string&) {});
  const TKeyAnswer done{"OK", "发卡成功", std::nullopt};
  for (auto _ : state) {
    const std::vector<std::string> records = deframer.Feed(frame);
    const std::optional<TFiasRecord> request = ParseFiasRecord(records.front());
    benchmark::DoNotOptimize(FrameFiasRecord(FiasAnswer(*request, done, TFiasCodePage::Gbk)));
  }
}
BENCHMARK(BM_FiasRecords);

// An encoder that writes, reads and erases at once.
class InstantDoorlock : public TBaseDoorlock {
 public:
  bool OpenPort() override { return true; }
  bool ClosePort() override { return true; }
  bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, DateTime, DateTime, DateTime, DateTime, bool,
                 std::int64_t& CardNo) override {
    CardNo = ++cards_;
    return true;
  }
  bool ReadCard(std::int64_t& CardNo) override {
    CardNo = cards_;
    return true;
  }
  bool EraseCard() override { return true; }

 private:
  std::int64_t cards_ = 1;
};

// A run folder (the shipped database, the log, room 1012 as A-10-1012; no request
// server is started) with the key
// operations on its first encoder: the instant one, or with `simulated` the simulated
// encoder behind its host.
class KeyRun {
 public:
  // With `pmsPort`, [Fias] names the PMS on that loopback port.
  explicit KeyRun(bool simulated, std::uint16_t pmsPort = 0) {
    IniFile ini(dir_ / "Option.ini");
    ini.WriteString("Server", "ListenAddress", "127.0.0.1");
    if (pmsPort != 0) {
      ini.WriteString("Fias", "Enabled", "1");
      ini.WriteString("Fias", "Host", "127.0.0.1");
      ini.WriteInteger("Fias", "Port", pmsPort);
    }
    ini.WriteString("FiasRooms", "1012", "A,10,1012");
    fs::copy_file(BuildFiles::kShippedDatabase, dir_ / "Client.db");
    system_ = std::make_unique<TInterfaceSystem>(dir_.Path());
    if (simulated) {
      fs::copy_file(BuildFiles::kWrenDll, dir_ / TWrenLibrary::FileName);
      system_->OpenWrenDoorlock(dir_ / TWrenLibrary::FileName,
                                fs::path(BuildFiles::kEncoderHost).parent_path());
    } else {
      system_->OpenDevice(std::make_unique<InstantDoorlock>());
    }
    system_->SelectKind(kDoorlockInterface);
    encoder_ = std::make_unique<TEncoder>(FirstEncoder());
    keys_ = std::make_unique<TKeyService>(std::vector<TKeyEncoder>{{"1", encoder_.get()}},
                                          LoadFiasOption(dir_ / "Option.ini", TFiasParts::Keys));
  }
  KeyRun(const KeyRun&) = delete;
  KeyRun& operator=(const KeyRun&) = delete;
  ~KeyRun() {
    keys_->Stop();
    keys_.reset();
    encoder_.reset();
    system_.reset();
  }

  TKeyService& Keys() { return *keys_; }
  const fs::path& Folder() const { return dir_.Path(); }
  TFiasOption FiasOption() const { return LoadFiasOption(dir_ / "Option.ini"); }

 private:
  TempDir dir_;
  std::unique_ptr<TInterfaceSystem> system_;
  std::unique_ptr<TEncoder> encoder_;
  std::unique_ptr<TKeyService> keys_;
};

void BM_FiasKeyRequest(benchmark::State& state) {
  KeyRun run(state.range(0) == 1);
  TFiasKeyService fias(run.Keys());
  const std::string frame = KeyRecord();
  TFiasDeframer deframer([](const std::string&) {});
  for (auto _ : state) {
    std::promise<std::string> answered;
    const std::optional<TFiasRecord> request = ParseFiasRecord(deframer.Feed(frame).front());
    fias.Submit(*request,
                [&answered](TFiasRecord answer) { answered.set_value(FrameFiasRecord(answer)); });
    const std::string answer = answered.get_future().get();
    if (answer.find("|ASOK|") == std::string::npos) {
      state.SkipWithError(("the KR was answered " + answer).c_str());
      break;
    }
  }
}
BENCHMARK(BM_FiasKeyRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The PMS's end of the FIAS link, reading as soon as bytes come (the tests' stand-in
// looks every 20 ms, which would hide what is measured here).
class LinkPms {
 public:
  LinkPms() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}), socket_(io_) {}

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  void Accept() { acceptor_.accept(socket_); }
  void Send(std::string_view text) {
    asio::write(socket_, asio::buffer(kFiasStx + std::string(text) + kFiasEtx));
  }
  // The next record's text; nothing once the connection has ended.
  std::optional<std::string> Receive() {
    while (received_.empty()) {
      asio::error_code error;
      const std::size_t n = socket_.read_some(asio::buffer(buffer_), error);
      if (error)
        return std::nullopt;
      for (std::string& data : deframer_.Feed(std::string_view(buffer_, n)))
        received_.push_back(std::move(data));
    }
    std::string text = std::move(received_.front());
    received_.pop_front();
    return text;
  }
  // The next record whose ID is `id`.
  std::optional<std::string> ReceiveId(std::string_view id) {
    std::optional<std::string> text;
    while ((text = Receive()) && !text->starts_with(std::string(id) + "|")) {
    }
    return text;
  }
  // LS, the interface's link description up to its LA, then LA.
  bool LinkStart() {
    Send("LS|DA261216|TI120000|");
    if (!ReceiveId("LA"))
      return false;
    Send("LA|DA261216|TI120001|");
    return true;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket socket_;
  TFiasDeframer deframer_{[](const std::string&) {}};
  std::deque<std::string> received_;
  char buffer_[4096];
};

// The same KR through the FIAS link, as a PMS sends it on the link's one connection
// (loopback, kept open): the link reads, logs and hands it over, then logs and writes
// the KA.
void BM_FiasKeyOverLink(benchmark::State& state) {
  LinkPms pms;
  KeyRun run(state.range(0) == 1, pms.Port());
  TFiasKeyService fias(run.Keys());
  TFiasLink link(run.FiasOption(), TFiasLink::TimesOf(run.FiasOption()), fias, nullptr);
  link.Start();
  pms.Accept();
  if (!pms.LinkStart()) {
    state.SkipWithError("the FIAS link did not start");
    return;
  }
  for (auto _ : state) {
    pms.Send(kKeyRecord);
    const std::optional<std::string> answer = pms.ReceiveId("KA");
    if (!answer || !answer->starts_with("KA|ASOK|")) {
      state.SkipWithError(("the KR was answered " + answer.value_or("(nothing)")).c_str());
      break;
    }
  }
  fias.Stop();
  link.Stop();
}
BENCHMARK(BM_FiasKeyOverLink)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Whether an OPERA answer is 201 with responseCode OK; else the benchmark stops with it.
bool Cut(benchmark::State& state, int status, const std::string& body) {
  if (status == 201 && body.find(R"("responseCode":"OK")") != std::string::npos)
    return true;
  state.SkipWithError(("the call was answered " + std::to_string(status) + " " + body).c_str());
  return false;
}

void BM_OperaKeyOverHttp(benchmark::State& state) {
  KeyRun run(state.range(0) == 1);
  TOperaEndpoint endpoint(Option(), run.Keys());
  endpoint.Start(0);
  const std::string request = Request();
  for (auto _ : state) {
    http_test::Client client(endpoint.Port());
    client.Send(request);
    const http_test::Response answer = client.Read();
    if (!Cut(state, answer.status, answer.body))
      break;
  }
  endpoint.Stop();
}
BENCHMARK(BM_OperaKeyOverHttp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OperaKeyOverHttpsNewConnection(benchmark::State& state) {
  KeyRun run(state.range(0) == 1);
  const TestCertificate cert = MakeTestCertificate(run.Folder());
  TOperaOption option = Option();
  option.Certificate = cert.Certificate;
  option.PrivateKey = cert.PrivateKey;
  TOperaEndpoint endpoint(option, run.Keys());
  endpoint.Start(0);
  const std::string request = Request();
  for (auto _ : state) {
    const TlsAnswer answer = TlsExchange(endpoint.Port(), cert, request);
    if (!Cut(state, answer.answer.starts_with("HTTP/1.1 201 ") ? 201 : 0, answer.answer))
      break;
  }
  endpoint.Stop();
}
BENCHMARK(BM_OperaKeyOverHttpsNewConnection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
