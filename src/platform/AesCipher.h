#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// AES with a 128-bit key in CBC mode with PKCS#7 padding, from the system's own
// cryptography (OpenSSL's libcrypto on Linux, CNG on Windows), the system's random
// bytes, and Base64 (RFC 4648, with padding), the text form keys and cryptograms
// travel in. Bytes are held in std::string.

inline constexpr std::size_t kAesKeyBytes = 16;
inline constexpr std::size_t kAesBlockBytes = 16;

// `plain` encrypted with `key` (16 bytes) and `iv` (16 bytes), padded to whole blocks.
// Throws std::invalid_argument for a key or IV of another length, std::runtime_error
// when the system's cipher fails.
std::string AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain);
// The plain text of `cipher`; nothing when it is no whole number of blocks or its
// padding is wrong (another key, another IV, a damaged text). Throws as AesCbcEncrypt
// for a key or IV of another length or a failing cipher.
std::optional<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv,
                                         std::string_view cipher);

// `count` bytes from the system's random generator. Throws std::runtime_error when it
// gives none.
std::string SystemRandomBytes(std::size_t count);

std::string Base64Encode(std::string_view bytes);
// The bytes of a Base64 text; nothing when it is none (a character outside the
// alphabet, a length that is no multiple of 4, misplaced padding).
std::optional<std::string> Base64Decode(std::string_view text);
