/*
 * Drives TOperaEndpoint with hotel key calls and checks the HTTP status, the JSON answer, what
 * reaches the key operations and what is logged. Option, Body and Post together build a call that
 * is accepted as it stands, and the tests change single parts of it. Most calls go straight into
 * Handle; the last test sends one over TLS. Behind the endpoint, RecordingKeys answers inside
 * Submit or holds the answer back.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/LogFileUnit.h"
#include "opera/OperaEndpoint.h"
#include "platform/ScopedInstall.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "support/TlsClient.h"

namespace {

using json = nlohmann::json;

const char* const kToken = "token-of-the-hotel";
const char* const kAppKey = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The key operations' side: records what it is asked and answers with `Reply`, or
// never when `Silent`. Stands in for the encoders' workers, which the endpoint only
// reaches through TKeyOperations.
class RecordingKeys : public TKeyOperations {
 public:
  // Records the request before answering, so a test finds it once Handle has returned. The answer
  // runs on the caller's thread with mutex_ held, so it must not lead back into Submit. The tests
  // read Requests without the lock, after the call or the server has ended.
  void Submit(TKeyRequest request, TAnswer answer) override {
    std::lock_guard lock(mutex_);
    Requests.push_back(request);
    if (Silent)
      Kept.push_back(std::move(answer));
    else
      answer(Reply);
  }
  std::vector<TKeyRequest> Requests;
  // Answers held back while Silent is set, so that a test can give one after the endpoint has
  // stopped waiting.
  std::vector<TAnswer> Kept;
  // The empty third member means that no card data comes with the answer.
  TKeyAnswer Reply{"OK", "发卡成功", std::nullopt};
  bool Silent = false;

 private:
  std::mutex mutex_;
};

TOperaOption Option() {
  TOperaOption option;
  option.Enabled = true;
  option.Address = "127.0.0.1";
  option.HotelId = "HOTEL1";
  option.BearerToken = TOperaSecret::FromValue(kToken);
  option.AppKey = TOperaSecret::FromValue(kAppKey);
  // Bounds the wait for the key operations. It sets the Deadline that the tests compare, and it is
  // how long the test without an answer takes.
  option.AnswerSeconds = 1;
  return option;
}

json Body() {
  return {{"keyType", "New"},
          {"encoderTerminal", "FD-PC-01"},
          {"encoderId", "1"},
          {"roomId", "1012"},
          {"keyValidityStart", "2024-05-01T12:00:00Z"},
          {"keyValidityEnd", "2099-05-03T10:00:00Z"},
          {"roomKeyType", "HardKey"},
          {"keyUserType", "Guest"},
          {"keyRequestTime", "2024-05-01T11:59:00Z"}};
}

// Hotel, token and app key match Option, so a refusal comes from the part a test changed. The
// default body is built anew for each call.
THttpRequest Post(std::string body = Body().dump()) {
  THttpRequest request;
  request.Method = "POST";
  request.Target = "/fof/v1/hotels/HOTEL1/roomKeysOutbound";
  request.Fields = {{"Authorization", std::string("Bearer ") + kToken},
                    {"x-app-key", kAppKey},
                    {"Content-Type", "application/json;charset=UTF-8"}};
  request.Body = std::move(body);
  request.Peer = "127.0.0.1";
  return request;
}

// Replaces a field, or removes it when `value` is empty. The old entry goes first, so the name
// does not appear twice. Names are compared with their case: use the spelling from Post, or the
// old field stays beside the new one. The request is a copy, so the caller's own is unchanged.
THttpRequest WithField(THttpRequest request, const std::string& name, const std::string& value) {
  std::erase_if(request.Fields, [&](const auto& field) { return field.first == name; });
  if (!value.empty())
    request.Fields.emplace_back(name, value);
  return request;
}

TEST(OperaEndpoint, EachCallErrorHasItsStatusAndNoKeyIsAskedFor) {
  RecordingKeys keys;
  const TOperaEndpoint endpoint(Option(), keys);
  THttpRequest get = Post();
  get.Method = "GET";
  THttpRequest otherHotel = Post();
  otherHotel.Target = "/fof/v1/hotels/HOTEL2/roomKeysOutbound";
  THttpRequest deprecated = Post();
  deprecated.Target = "/fof/v1/hotels/HOTEL1/externalRoomKeys";
  // The wrong token is the right one without its last character, and the wrong app key differs in
  // its last digit, so comparing just a beginning would let them through.
  const struct {
    const char* what;
    THttpRequest request;
    int status;
  } cases[] = {
      {"another operation", deprecated, 404},
      {"GET", get, 405},
      {"no token", WithField(Post(), "Authorization", ""), 401},
      {"wrong token", WithField(Post(), "Authorization", "Bearer token-of-the-hote"), 401},
      {"token without Bearer", WithField(Post(), "Authorization", kToken), 401},
      {"no app key", WithField(Post(), "x-app-key", ""), 401},
      {"wrong app key", WithField(Post(), "x-app-key", "0f8fad5b-d9cb-469f-a165-70867728950f"),
       401},
      {"another hotel", otherHotel, 404},
      {"not JSON's type", WithField(Post(), "Content-Type", "text/plain"), 415},
      {"no type", WithField(Post(), "Content-Type", ""), 415},
      {"not the contract's", Post("{\"keyType\":\"New\"}"), 400},
  };
  for (const auto& c : cases) {
    const THttpResponse response = endpoint.Handle(c.request);
    EXPECT_EQ(response.Status, c.status) << c.what;
    EXPECT_EQ(response.ContentType, "application/json;charset=UTF-8") << c.what;
    const json body = json::parse(response.Body, nullptr, false);
    // The body repeats the HTTP status. A missing field reads as 0, which matches no case.
    EXPECT_EQ(body.value("status", 0), c.status) << c.what << ": " << response.Body;
  }
  // Checked once after the loop, as `keys` is shared by the cases: a single request from one of
  // them would show here.
  EXPECT_TRUE(keys.Requests.empty());
}

TEST(OperaEndpoint, ACallIsCarriedOutAndAnswered201) {
  RecordingKeys keys;
  const TOperaEndpoint endpoint(Option(), keys);
  // The type's parameters and the name's case do not matter.
  const THttpResponse response =
      endpoint.Handle(WithField(Post(), "Content-Type", "Application/JSON; charset=utf-8"));
  ASSERT_EQ(response.Status, 201) << response.Body;
  const json details = json::parse(response.Body);
  EXPECT_EQ(details["responseCode"], "OK");
  EXPECT_EQ(details["roomId"], "1012");
  // Must stop the test on failure, since the next lines read element 0.
  ASSERT_EQ(keys.Requests.size(), 1u);
  EXPECT_EQ(keys.Requests[0].Kind, TKeyKind::New);
  EXPECT_EQ(keys.Requests[0].KeyCoder, "1");
  // The endpoint set the deadline before this line runs, and the steady clock does not go back, so
  // one second from now is the latest it can be.
  EXPECT_LE(keys.Requests[0].Deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));

  // What the lock cannot do is answered at once, without the key operations.
  json oneShotBody = Body();
  oneShotBody["keyType"] = "OneShot";
  const THttpResponse oneShot = endpoint.Handle(Post(oneShotBody.dump()));
  // A refusal by the lock is still status 201; the refusal itself is in responseCode.
  ASSERT_EQ(oneShot.Status, 201);
  EXPECT_EQ(json::parse(oneShot.Body)["responseCode"], "UR");
  EXPECT_EQ(keys.Requests.size(), 1u);
}

TEST(OperaEndpoint, NoAnswerInTimeIsBusy) {
  RecordingKeys keys;
  keys.Silent = true;
  const TOperaEndpoint endpoint(Option(), keys);
  // Blocks for about the one second of AnswerSeconds, because the answer goes to Kept without
  // being called. The endpoint then writes the busy answer itself.
  const THttpResponse response = endpoint.Handle(Post());
  ASSERT_EQ(response.Status, 201);
  const json details = json::parse(response.Body);
  EXPECT_EQ(details["responseCode"], "BY");
  EXPECT_EQ(details["responseText"], "发卡器忙, 未能及时制卡");
  // The deadline the key operations got has passed: they cut no card for it now.
  ASSERT_EQ(keys.Requests.size(), 1u);
  EXPECT_LT(keys.Requests[0].Deadline, std::chrono::steady_clock::now());
  // A late answer goes nowhere.
  keys.Kept.at(0)({"OK", "发卡成功", std::nullopt});
}

TEST(OperaEndpoint, ServesOverHttpsWithTheCertificateOfTheSettingsAndLogsWithoutCredentials) {
  TempDir dir;
  TLogFile log(dir / "opera.LOG");
  // Installed before the endpoint starts, so that its lines go to this file. Locals are destroyed
  // in reverse order: the endpoint goes first, then the keys and the log it uses.
  const TScopedInstall<TLogFile*> installLog(LogFile, &log);
  const TestCertificate cert = MakeTestCertificate(dir.Path());
  TOperaOption option = Option();
  option.Certificate = cert.Certificate;
  option.PrivateKey = cert.PrivateKey;
  RecordingKeys keys;
  TOperaEndpoint endpoint(option, keys);
  // Port 0 lets the system choose a free port, which Port() then gives to the client.
  endpoint.Start(0);
  const std::string body = Body().dump();
  const TlsAnswer answer =
      TlsExchange(endpoint.Port(), cert,
                  "POST /fof/v1/hotels/HOTEL1/roomKeysOutbound HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Authorization: Bearer " +
                      std::string(kToken) + "\r\nx-app-key: " + kAppKey +
                      "\r\nContent-Type: application/json;charset=UTF-8\r\nConnection: close\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
  // Stopped before the checks, so that a failing ASSERT does not leave the test with the server
  // still running.
  endpoint.Stop();
  ASSERT_TRUE(answer.handshake);
  // rfind from position 0 finds the text at the very start or not at all.
  EXPECT_EQ(answer.answer.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << answer.answer;
  EXPECT_NE(answer.answer.find("\"responseCode\":\"OK\""), std::string::npos) << answer.answer;
  EXPECT_EQ(keys.Requests.size(), 1u);

  // The log is written in GBK, while the texts searched for here are UTF-8.
  const std::string logged = GbkToUtf8(ReadBytes(dir / "opera.LOG"));
  EXPECT_NE(logged.find("OPERA请求 POST /fof/v1/hotels/HOTEL1/roomKeysOutbound 来自127.0.0.1"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("OPERA应答 201: "), std::string::npos) << logged;
  // Both credentials were in the header fields just sent, so logging those fields as they came
  // would be found here.
  EXPECT_EQ(logged.find(kToken), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kAppKey), std::string::npos) << logged;
}

}  // namespace
