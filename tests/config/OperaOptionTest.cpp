/*
 * Writes small Option.ini texts into a temporary folder, loads them through LoadOperaOption and
 * checks either the resulting values or the text of the error thrown. The fixture's Load writes
 * the file anew on each call, and Error wraps Load to turn a refusal into a string that a table of
 * cases can compare. The last test checks the secrets on their own first, then works on the file
 * Load leaves behind, which SealOperaSecrets rewrites in place before it is loaded again.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/OperaOptionUnit.h"
#include "support/TempDir.h"

namespace {

class OperaOptionTest : public ::testing::Test {
 protected:
  TOperaOption Load(const std::string& ini) {
    WriteBytes(dir_ / "Option.ini", ini);
    return LoadOperaOption(dir_ / "Option.ini", dir_.Path());
  }
  // The start-up error's text for `ini`; empty when it loads.
  std::string Error(const std::string& ini) {
    // Only std::invalid_argument becomes text; an exception of another type leaves the helper and
    // fails the test.
    try {
      Load(ini);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }

  TempDir dir_;
};

// A complete setting that loads as it stands. It ends with a line break, so a test can append a
// line such as "Port=0\n" and it still belongs to [Opera].
const std::string kTls =
    "[Opera]\nEnabled=1\nCertificate=tls/cert.pem\nPrivateKey=tls/key.pem\nHotelId=HOTEL1\n"
    "BearerToken=token-1\nAppKey=0f8fad5b-d9cb-469f-a165-70867728950e\n";

TEST_F(OperaOptionTest, DefaultsAndAFullSetting) {
  EXPECT_FALSE(Load("").Enabled);
  // Port=x is no number, yet this loads: while Enabled is 0 the bad value is not refused.
  EXPECT_FALSE(Load("[Opera]\nEnabled=0\nPort=x\n").Enabled);

  const TOperaOption defaults = Load(kTls);
  EXPECT_TRUE(defaults.Enabled);
  EXPECT_TRUE(defaults.UsesTls());
  EXPECT_EQ(defaults.Address, "");
  EXPECT_EQ(defaults.Port, 8443);
  EXPECT_EQ(defaults.Certificate, dir_.Path() / "tls/cert.pem");
  EXPECT_EQ(defaults.PrivateKey, dir_.Path() / "tls/key.pem");
  EXPECT_EQ(defaults.HotelId, "HOTEL1");
  EXPECT_EQ(defaults.TimeZone, "");
  EXPECT_EQ(defaults.AnswerSeconds, 15);
  EXPECT_EQ(defaults.ExtraAccess, TOperaExtraAccess::Refuse);
  EXPECT_EQ(defaults.MaxBodyBytes, 65536);
  EXPECT_EQ(defaults.MaxConnections, 16);
  EXPECT_EQ(defaults.RequestSeconds, 10);

  // The token is given only as the hash of "t", and Matches("t") below must still hold. No
  // certificate is set, which loads because the address is a loopback one.
  const TOperaOption full = Load(
      "[Opera]\nEnabled=1\nAddress=127.0.0.1\nPort=9443\nHotelId=H2\n"
      "BearerTokenHash=" +
      TOperaSecret::FromValue("t").HashText() +
      "\nAppKey=k\nAllowedClients=10.0.0.0/8\nTimeZone=Europe/Berlin\nAnswerSeconds=5\n"
      "ExtraAccess=ignore\nMaxBodyBytes=2048\nMaxConnections=4\nRequestSeconds=3\n");
  EXPECT_FALSE(full.UsesTls());
  EXPECT_EQ(full.Address, "127.0.0.1");
  EXPECT_EQ(full.Port, 9443);
  EXPECT_TRUE(full.BearerToken.Matches("t"));
  EXPECT_TRUE(full.AppKey.Matches("k"));
  EXPECT_EQ(full.AllowedClients, "10.0.0.0/8");
  EXPECT_EQ(full.TimeZone, "Europe/Berlin");
  EXPECT_EQ(full.AnswerSeconds, 5);
  EXPECT_EQ(full.ExtraAccess, TOperaExtraAccess::Ignore);
  EXPECT_EQ(full.MaxBodyBytes, 2048);
  EXPECT_EQ(full.MaxConnections, 4);
  EXPECT_EQ(full.RequestSeconds, 3);
}

TEST_F(OperaOptionTest, RefusesWhatTheEndpointCannotWorkWith) {
  const std::string plain = "[Opera]\nEnabled=1\nHotelId=H\nBearerToken=t\nAppKey=k\n";
  const struct {
    std::string ini;
    std::string error;
  } cases[] = {
      {kTls + "Port=0\n", "Port in [Opera]: not a number from 1 to 65535: \"0\""},
      {kTls + "Address=pms.local\n", "Address in [Opera]: not an IP address"},
      {"[Opera]\nEnabled=1\nCertificate=c.pem\nHotelId=H\nBearerToken=t\nAppKey=k\n",
       "PrivateKey in [Opera]: not set, while Certificate is"},
      // Plain HTTP only where no one but this machine can listen in.
      {plain, "Certificate in [Opera]: not set: plain HTTP only on a loopback Address"},
      {plain + "Address=192.168.1.5\n", "Certificate in [Opera]: not set: plain HTTP only"},
      {"[Opera]\nEnabled=1\nAddress=::1\nBearerToken=t\nAppKey=k\n", "HotelId in [Opera]: not set"},
      {"[Opera]\nEnabled=1\nAddress=::1\nHotelId=H\nAppKey=k\n",
       "BearerToken in [Opera]: not set: the endpoint would take requests without credentials"},
      {"[Opera]\nEnabled=1\nAddress=::1\nHotelId=H\nBearerToken=t\n", "AppKey in [Opera]: not set"},
      {"[Opera]\nEnabled=1\nAddress=::1\nHotelId=H\nBearerToken=t\nAppKeyHash=blake2b:00\n",
       "AppKeyHash in [Opera]: not a hash"},
      {kTls + "ExtraAccess=Maybe\n", "ExtraAccess in [Opera]: not Refuse or Ignore: \"Maybe\""},
      {kTls + "AnswerSeconds=0\n", "AnswerSeconds in [Opera]: not a number from 1 to 60"},
      {kTls + "MaxBodyBytes=100\n", "MaxBodyBytes in [Opera]: not a number from 1024"},
  };
  for (const auto& c : cases) {
    const std::string error = Error(c.ini);
    // rfind from position 0 tests for a prefix, so a case may leave out the end of a message, such
    // as the upper limit of MaxBodyBytes. A text that loads gives "", which has none of these
    // prefixes and fails.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.ini << "\n  gave: " << error;
  }
}

TEST_F(OperaOptionTest, SecretsMatchOnlyTheirValueAndAreSealedInTheFile) {
  const TOperaSecret secret = TOperaSecret::FromValue("token-1");
  EXPECT_TRUE(secret.Matches("token-1"));
  for (const char* other : {"", "token-", "token-12", "Token-1"})
    EXPECT_FALSE(secret.Matches(other)) << other;
  // A secret that was never set matches nothing, not even the empty text; otherwise an empty value
  // would pass for it.
  EXPECT_FALSE(TOperaSecret().Matches(""));
  const std::optional<TOperaSecret> again = TOperaSecret::FromHashText(secret.HashText());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Matches("token-1"));
  for (const char* bad : {"", "blake2b:", "sha256:00", "blake2b:zz"})
    EXPECT_FALSE(TOperaSecret::FromHashText(bad)) << bad;

  Load(kTls);
  // True means the file was changed. The second call below returns false, because the plain values
  // have already been replaced by then.
  ASSERT_TRUE(SealOperaSecrets(dir_ / "Option.ini"));
  const std::string sealed = ReadBytes(dir_ / "Option.ini");
  EXPECT_EQ(sealed.find("token-1"), std::string::npos) << sealed;
  EXPECT_EQ(sealed.find("0f8fad5b"), std::string::npos) << sealed;
  EXPECT_FALSE(SealOperaSecrets(dir_ / "Option.ini"));
  const TOperaOption option = LoadOperaOption(dir_ / "Option.ini", dir_.Path());
  EXPECT_TRUE(option.BearerToken.Matches("token-1"));
  EXPECT_TRUE(option.AppKey.Matches("0f8fad5b-d9cb-469f-a165-70867728950e"));
  // The two hashes must stay with their own keys: the token's value is no match for AppKey.
  EXPECT_FALSE(option.AppKey.Matches("token-1"));
}

}  // namespace
