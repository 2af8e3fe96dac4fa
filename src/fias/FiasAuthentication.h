#pragma once

#include <optional>
#include <string>
#include <string_view>

// The link's authentication: with an authentication key, the LD carries the request
// type RT and the cryptogram CG of the date and time (DA and TI, "YYMMDDHHMMSS") of
// the last link start received. CG is "FidCryptAB;" (AES, Base64), the Base64 of a
// random 16-byte IV, fresh for every cryptogram, and the Base64 of the stamp
// encrypted with AES-128-CBC and PKCS#7 padding, nothing between the two.

// The request type the LD carries with a cryptogram: the PMS's version (A1) in the LC.
inline constexpr std::string_view kFiasAuthRequestType = "4";

// The cryptogram of `stamp` under `key` (16 bytes), with an IV from the system's
// random generator.
std::string FiasCryptogram(std::string_view key, std::string_view stamp);
// As above, with the IV given (16 bytes).
std::string FiasCryptogram(std::string_view key, std::string_view iv, std::string_view stamp);

// The stamp that `cryptogram` holds under `key`; nothing when it is no cryptogram of
// this form or does not decrypt under the key.
std::optional<std::string> FiasCryptogramStamp(std::string_view key, std::string_view cryptogram);
