/*
 * Builds and opens the authentication text by joining or splitting three parts at fixed lengths,
 * so both directions depend on the same layout.
 */
#include "fias/FiasAuthentication.h"

#include "platform/AesCipher.h"

namespace {

constexpr std::string_view kHeader = "FidCryptAB;";
// The Base64 of a 16-byte IV: 24 characters, the last two padding.
constexpr std::size_t kIvText = 24;

}  // namespace

std::string FiasCryptogram(std::string_view key, std::string_view stamp) {
  return FiasCryptogram(key, SystemRandomBytes(kAesBlockBytes), stamp);
}

std::string FiasCryptogram(std::string_view key, std::string_view iv, std::string_view stamp) {
  return std::string(kHeader) + Base64Encode(iv) + Base64Encode(AesCbcEncrypt(key, iv, stamp));
}

std::optional<std::string> FiasCryptogramStamp(std::string_view key, std::string_view cryptogram) {
  // With an 11-character header and 24 for the IV, 35 characters or fewer are refused; this keeps
  // both substr calls below in range.
  if (!cryptogram.starts_with(kHeader) || cryptogram.size() <= kHeader.size() + kIvText ||
      key.size() != kAesKeyBytes)
    return std::nullopt;
  cryptogram.remove_prefix(kHeader.size());
  const std::optional<std::string> iv = Base64Decode(cryptogram.substr(0, kIvText));
  const std::optional<std::string> cipher = Base64Decode(cryptogram.substr(kIvText));
  // Without padding, 24 Base64 characters decode to 18 bytes, so the IV's size is checked too.
  if (!iv || iv->size() != kAesBlockBytes || !cipher)
    return std::nullopt;
  return AesCbcDecrypt(key, *iv, *cipher);
}
