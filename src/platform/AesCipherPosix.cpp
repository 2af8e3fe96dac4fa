// AES and random bytes from OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "platform/AesCipher.h"

namespace {

using TContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Tested before libcrypto sees the pointers: it is given no lengths for key and IV and would read
// 16 bytes of each whatever their size.
void CheckSizes(std::string_view key, std::string_view iv) {
  if (key.size() != kAesKeyBytes || iv.size() != kAesBlockBytes)
    throw std::invalid_argument("an AES-128 key and IV are 16 bytes each");
}

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// `input` through the cipher in the direction given; nothing when the final block
// does not decrypt (its padding).
std::optional<std::string> Run(bool encrypt, std::string_view key, std::string_view iv,
                               std::string_view input) {
  CheckSizes(key, iv);
  // The smart pointer frees the context on every way out, the exceptions included.
  TContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, Bytes(key),
                                    Bytes(iv), encrypt ? 1 : 0) != 1)
    throw std::runtime_error("the AES cipher cannot be set up");
  // Padding adds 1 to 16 bytes, so one block more than the input holds any result: 16 bytes of
  // plain text become 32, 15 become 16.
  std::string output(input.size() + kAesBlockBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int written = 0;
  if (EVP_CipherUpdate(context.get(), out, &written, Bytes(input),
                       static_cast<int>(input.size())) != 1)
    throw std::runtime_error("the AES cipher failed");
  int last = 0;
  // The final step writes behind what the update wrote. When decrypting, the update holds back the
  // last block, because its padding can only be judged here; a failure there means nothing is
  // returned, not an exception.
  if (EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
    if (encrypt)
      throw std::runtime_error("the AES cipher failed");
    return std::nullopt;
  }
  // Cuts the buffer to the bytes really written, dropping the spare room and, after decryption,
  // the padding.
  output.resize(static_cast<std::size_t>(written + last));
  return output;
}

}  // namespace

std::string AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain) {
  // Run returns nothing only when decrypting; a failed encryption throws, so there is a value to
  // take here.
  return *Run(true, key, iv, plain);
}

std::optional<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv,
                                         std::string_view cipher) {
  if (cipher.empty() || cipher.size() % kAesBlockBytes != 0) {
    // Run is not reached on this path, so the sizes are checked here: a key or IV of the wrong
    // length throws even when the cipher text is unusable too.
    CheckSizes(key, iv);
    return std::nullopt;
  }
  return Run(false, key, iv, cipher);
}

std::string SystemRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("the system's random generator gave no bytes");
  return bytes;
}
