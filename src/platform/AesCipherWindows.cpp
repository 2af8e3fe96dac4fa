// AES and random bytes from Windows' own cryptography (CNG).
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <stdexcept>

#include "platform/AesCipher.h"

namespace {

// An NTSTATUS is signed: success and informational codes are zero or more, warnings and errors
// negative.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

void CheckSizes(std::string_view key, std::string_view iv) {
  if (key.size() != kAesKeyBytes || iv.size() != kAesBlockBytes)
    throw std::invalid_argument("an AES-128 key and IV are 16 bytes each");
}

// CNG takes its buffers through non-const pointers, so this needs a string that may be written;
// the callers copy their string_view arguments into local strings first.
PUCHAR Bytes(std::string& text) {
  return reinterpret_cast<PUCHAR>(text.data());
}

// The AES provider in CBC mode and a key object made from `key`; both closed with it.
class TAesKey {
 public:
  explicit TAesKey(std::string_view key) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0)))
      throw std::runtime_error("the AES cipher cannot be set up");
    const std::wstring mode = BCRYPT_CHAIN_MODE_CBC;
    std::string secret(key);
    // The property's length is given in bytes and includes the terminating null character, hence
    // the + 1.
    if (!Succeeded(BCryptSetProperty(algorithm_, BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode.c_str())),
                                     static_cast<ULONG>((mode.size() + 1) * sizeof(wchar_t)), 0)) ||
        !Succeeded(BCryptGenerateSymmetricKey(algorithm_, &key_, nullptr, 0, Bytes(secret),
                                              static_cast<ULONG>(secret.size()), 0))) {
      // A constructor that throws gets no destructor call, so the provider opened above must be
      // closed by hand.
      BCryptCloseAlgorithmProvider(algorithm_, 0);
      throw std::runtime_error("the AES cipher cannot be set up");
    }
  }
  ~TAesKey() {
    // The key goes first, while the provider it was made from is still open.
    BCryptDestroyKey(key_);
    BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  // A copy would hold the same two handles and close them a second time.
  TAesKey(const TAesKey&) = delete;
  TAesKey& operator=(const TAesKey&) = delete;

  BCRYPT_KEY_HANDLE Handle() const { return key_; }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

}  // namespace

std::string AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain) {
  // Comes before the key object is made, so that a wrong length is reported as an invalid argument
  // and not as a failure of the cipher.
  CheckSizes(key, iv);
  TAesKey aes(key);
  std::string input(plain);
  std::string chain(iv);  // the cipher changes the IV it is given
  // The padding needs up to one whole block more: 32 bytes of plain text give 48 bytes of cipher
  // text.
  std::string output(plain.size() + kAesBlockBytes, '\0');
  ULONG written = 0;
  if (!Succeeded(BCryptEncrypt(aes.Handle(), Bytes(input), static_cast<ULONG>(input.size()),
                               nullptr, Bytes(chain), static_cast<ULONG>(chain.size()),
                               Bytes(output), static_cast<ULONG>(output.size()), &written,
                               BCRYPT_BLOCK_PADDING)))
    throw std::runtime_error("the AES cipher failed");
  output.resize(written);
  return output;
}

std::optional<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv,
                                         std::string_view cipher) {
  // Stands before the test of the cipher text, so a wrong key or IV length throws even when that
  // text would be refused anyway.
  CheckSizes(key, iv);
  // Also ensures that the output below has at least one block, which reading its last byte relies
  // on.
  if (cipher.empty() || cipher.size() % kAesBlockBytes != 0)
    return std::nullopt;
  TAesKey aes(key);
  std::string input(cipher);
  std::string chain(iv);
  // With no unpadding by the system the plain text comes out exactly as long as the cipher text,
  // padding included; any other count is treated as a failure of the cipher.
  std::string output(cipher.size(), '\0');
  ULONG written = 0;
  // Without the system's unpadding, which does not check every padding byte on all
  // systems: the padding is checked here, as libcrypto does.
  if (!Succeeded(BCryptDecrypt(aes.Handle(), Bytes(input), static_cast<ULONG>(input.size()),
                               nullptr, Bytes(chain), static_cast<ULONG>(chain.size()),
                               Bytes(output), static_cast<ULONG>(output.size()), &written, 0)) ||
      written != output.size())
    throw std::runtime_error("the AES cipher failed");
  // The last byte tells how many padding bytes there are, each holding that same number. "abc" was
  // padded with 13 bytes of value 13: the loop checks positions 3 to 15 and the result is cut to 3
  // bytes.
  const auto padding = static_cast<unsigned char>(output.back());
  // Zero is never valid, as even a text of whole blocks gets a full block of padding. The upper
  // bound keeps the loop's start from falling below zero, since the output has at least 16 bytes.
  if (padding == 0 || padding > kAesBlockBytes)
    return std::nullopt;
  for (std::size_t i = output.size() - padding; i < output.size(); ++i)
    if (static_cast<unsigned char>(output[i]) != padding)
      return std::nullopt;
  output.resize(output.size() - padding);
  return output;
}

std::string SystemRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // The null algorithm handle goes with the flag, which picks the system's preferred generator. A
  // count of zero skips the call and gives an empty string.
  if (count > 0 && !Succeeded(BCryptGenRandom(nullptr, Bytes(bytes), static_cast<ULONG>(count),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the system's random generator gave no bytes");
  return bytes;
}
