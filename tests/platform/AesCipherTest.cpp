// AES-128-CBC with PKCS#7 padding from the system's cryptography, checked against
// known answers, and the Base64 form of bytes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/AesCipher.h"

namespace {

// A text that does not decode is reported and then gives an empty string, so the test goes on. It
// uses the decoder that the Base64 test checks, so a fault there shows up in the cipher cases too.
std::string FromBase64(std::string_view text) {
  const std::optional<std::string> bytes = Base64Decode(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or("");
}

// Takes two digits for each byte, so "2b" becomes 43. An odd last digit is dropped, and std::stoi
// throws when a pair does not start with a hex digit.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

TEST(AesCipher, KnownAnswers) {
  struct Case {
    const char* name;
    std::string key, iv, plain, cipher;
  };
  // Padding adds 1 to 16 bytes, so the cipher text is longer than the plain one: 12 bytes become
  // 16, and 16 become 32.
  const Case cases[] = {
      // The link authentication's sample: the LS's date and time under the handed-over key.
      {"link start stamp", FromBase64("GVDpVnl6qYlTQXQJZxXdbw=="),
       FromBase64("3k57hsoHm04fGEyaA3+UVw=="), "170831102201",
       FromBase64("oNTebC0J36LY8GV9azyhzw==")},
      // NIST SP 800-38A F.2.1, the first block, with the whole padding block after it.
      {"NIST CBC-AES128", FromHex("2b7e151628aed2a6abf7158809cf4f3c"),
       FromHex("000102030405060708090a0b0c0d0e0f"), FromHex("6bc1bee22e409f96e93d7e117393172a"),
       FromHex("7649abac8119b246cee98e9b12e9197d8964e0b149c10b7b682e6e39aaeb731c")},
      // An empty text is one block of padding.
      {"empty", std::string(16, '\0'), std::string(16, '\0'), "",
       FromHex("0143db63ee66b0cdff9f69917680151e")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AesCbcEncrypt(c.key, c.iv, c.plain), c.cipher) << c.name;
    EXPECT_EQ(AesCbcDecrypt(c.key, c.iv, c.cipher), c.plain) << c.name;
  }
}

TEST(AesCipher, ADamagedOrForeignCipherTextDoesNotDecrypt) {
  const std::string key = FromBase64("GVDpVnl6qYlTQXQJZxXdbw==");
  const std::string iv = FromBase64("3k57hsoHm04fGEyaA3+UVw==");
  const std::string cipher = AesCbcEncrypt(key, iv, "170831102201");
  std::string otherKey = key;
  // One changed key bit garbles the padding, which is how the wrong key is noticed. The inputs are
  // fixed because with a random key the last bytes could form valid padding by chance.
  otherKey[0] ^= 1;
  EXPECT_EQ(AesCbcDecrypt(otherKey, iv, cipher), std::nullopt);
  // Neither 15 bytes nor none can be a cipher text: it comes in whole blocks of 16, at least one.
  EXPECT_EQ(AesCbcDecrypt(key, iv, cipher.substr(0, 15)), std::nullopt);
  EXPECT_EQ(AesCbcDecrypt(key, iv, ""), std::nullopt);
  // A key or IV of the wrong length throws, while cipher text that does not decrypt gives
  // std::nullopt.
  EXPECT_THROW(AesCbcEncrypt(key.substr(0, 15), iv, "x"), std::invalid_argument);
  EXPECT_THROW(AesCbcEncrypt(key, iv + "x", "x"), std::invalid_argument);
}

TEST(AesCipher, RandomBytesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string bytes = SystemRandomBytes(kAesBlockBytes);
    EXPECT_EQ(bytes.size(), kAesBlockBytes);
    seen.insert(bytes);
  }
  // The set drops duplicates, so 20 entries mean that no two draws were equal.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(AesCipher, Base64) {
  struct Case {
    std::string bytes, text;
  };
  // RFC 4648's test vectors.
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {std::string("\xff\xfe\x00", 3), "//4A"}};
  // The last row gives its length explicitly, because a plain literal would end at the NUL byte.
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  }
  // In order: a length not divisible by four, a letter after the padding, three padding signs, a
  // foreign character, padding in front, and padding in the middle.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg=="})
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

}  // namespace
