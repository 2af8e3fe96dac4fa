// The link's cryptogram: the sample exchange's known answer, a fresh IV every time,
// and what does not verify.
#include <gtest/gtest.h>

#include "config/FiasOptionUnit.h"
#include "fias/FiasAuthentication.h"
#include "platform/AesCipher.h"

namespace {

// Dereferenced unchecked, before any test runs, so the literal must be one that ParseFiasAuthKey
// accepts.
const std::string kKey = *ParseFiasAuthKey("FidCrypt0S|GVDpVnl6qYlTQXQJZxXdbw==");

TEST(FiasAuthentication, TheSampleExchangesCryptogram) {
  // Passing the IV in makes the cryptogram the same on every run, so it can be compared whole; the
  // overload without an IV gives a different one per call.
  const std::string iv = *Base64Decode("3k57hsoHm04fGEyaA3+UVw==");
  EXPECT_EQ(FiasCryptogram(kKey, iv, "170831102201"),
            "FidCryptAB;3k57hsoHm04fGEyaA3+UVw==oNTebC0J36LY8GV9azyhzw==");
  EXPECT_EQ(
      FiasCryptogramStamp(kKey, "FidCryptAB;3k57hsoHm04fGEyaA3+UVw==oNTebC0J36LY8GV9azyhzw=="),
      "170831102201");
}

TEST(FiasAuthentication, EveryCryptogramHasAFreshIvAndVerifies) {
  const std::string first = FiasCryptogram(kKey, "170831102201");
  const std::string second = FiasCryptogram(kKey, "170831102201");
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("FidCryptAB;"));
  // Base64 turns 16 bytes into 24 characters: first the IV, then the 12-character stamp padded to
  // one 16-byte cipher block.
  EXPECT_EQ(first.size(), std::string("FidCryptAB;").size() + 24 + 24);
  EXPECT_EQ(FiasCryptogramStamp(kKey, first), "170831102201");
  EXPECT_EQ(FiasCryptogramStamp(kKey, second), "170831102201");
}

TEST(FiasAuthentication, WhatDoesNotVerify) {
  const std::string good = "FidCryptAB;3k57hsoHm04fGEyaA3+UVw==oNTebC0J36LY8GV9azyhzw==";
  const std::string otherKey = *ParseFiasAuthKey("FidCrypt0S|AAAAAAAAAAAAAAAAAAAAAA==");
  EXPECT_EQ(FiasCryptogramStamp(otherKey, good), std::nullopt);
  // In order: the prefix alone, another prefix, a cipher text of 23 characters, an IV with nothing
  // after it, and the good cryptogram less its last four characters.
  const std::string bads[] = {
      std::string("FidCryptAB;"), "FidCryptXX;3k57hsoHm04fGEyaA3+UVw==oNTebC0J36LY8GV9azyhzw==",
      "FidCryptAB;3k57hsoHm04fGEyaA3+UVw==oNTebC0J36LY8GV9azyhz==",
      "FidCryptAB;3k57hsoHm04fGEyaA3+UVw==", good.substr(0, good.size() - 4)};
  for (const std::string& bad : bads)
    EXPECT_EQ(FiasCryptogramStamp(kKey, bad), std::nullopt) << bad;
}

TEST(FiasAuthentication, TheKeyAsHandedOver) {
  EXPECT_EQ(kKey.size(), 16u);
  // No prefix, no key after the bar, 16 Base64 characters that give only 12 bytes, the
  // cryptogram's prefix, and a character outside the Base64 alphabet.
  for (const char* bad :
       {"GVDpVnl6qYlTQXQJZxXdbw==", "FidCrypt0S|", "FidCrypt0S|GVDpVnl6qYlTQXQJ",
        "FidCryptAB;GVDpVnl6qYlTQXQJZxXdbw==", "FidCrypt0S|GVDpVnl6qYlTQXQJZxXdbw=!"})
    EXPECT_EQ(ParseFiasAuthKey(bad), std::nullopt) << bad;
}

}  // namespace
