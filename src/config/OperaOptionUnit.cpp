/*
 * Turns section [Opera] into a checked TOperaOption and keeps the two credentials as hashes.
 * LoadOperaOption reads each key through TReader, which trims it, and the first unusable value
 * ends the load with an exception from Bad, so a caller gets either a disabled option or a fully
 * checked one. A credential loads from its plain value or its stored hash, so loading works before
 * and after SealOperaSecrets has rewritten the file.
 */
#include "config/OperaOptionUnit.h"

#include <sodium.h>

#include <asio/ip/address.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/IniFile.h"

namespace {

constexpr std::string_view kOpera = "Opera";
constexpr std::string_view kHashPrefix = "blake2b:";

// Never returns, so callers use the checked value right after their test, without an else.
[[noreturn]] void Bad(std::string_view key, const std::string& why) {
  throw std::invalid_argument(std::string(key) + " in [" + std::string(kOpera) + "]: " + why);
}

std::string Quoted(std::string_view value) {
  return "\"" + std::string(value) + "\"";
}

// The static runs sodium_init once, even with several threads calling. It returns 1 when the
// library is already initialised, so only a negative result is a failure.
void InitSodium() {
  static const int result = sodium_init();
  if (result < 0)
    throw std::runtime_error("libsodium cannot be initialised");
}

class TReader {
 public:
  explicit TReader(const std::filesystem::path& path) : ini_(path) {}

  std::string Text(std::string_view key, std::string_view fallback = "") const {
    return std::string(Trim(ini_.ReadString(kOpera, key, fallback)));
  }

  // Both bounds are included. A missing or blank key gives the fallback, which is not checked
  // against them; text that is no number throws, as does one out of range: Port=70000 fails, while
  // an empty Port gives 8443.
  std::int32_t Integer(std::string_view key, std::int32_t fallback, std::int32_t low,
                       std::int32_t high) const {
    const std::string text = Text(key);
    if (text.empty())
      return fallback;
    const std::optional<std::int32_t> value = ParseIniInteger(text);
    if (!value || *value < low || *value > high)
      Bad(key, "not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " +
                   Quoted(text));
    return *value;
  }

  // The secret under `key` (its value) or `key`Hash (its hash), the value first.
  TOperaSecret Secret(std::string_view key) const {
    const std::string hashKey = std::string(key) + "Hash";
    // The plain value wins, so a new token typed into a sealed file takes effect although the old
    // hash still stands beside it.
    if (const std::string value = Text(key); !value.empty())
      return TOperaSecret::FromValue(value);
    const std::string hash = Text(hashKey);
    if (hash.empty())
      Bad(key, "not set: the endpoint would take requests without credentials");
    const std::optional<TOperaSecret> secret = TOperaSecret::FromHashText(hash);
    if (!secret)
      Bad(hashKey, "not a hash as the start-up writes it");
    return *secret;
  }

 private:
  IniFile ini_;
};

}  // namespace

TOperaSecret TOperaSecret::FromValue(std::string_view value) {
  InitSodium();
  TOperaSecret secret;
  // No key goes in (the last two arguments), so a value hashes alike in every run; a hash stored
  // by an earlier start depends on that.
  crypto_generichash(secret.hash_.data(), secret.hash_.size(),
                     reinterpret_cast<const unsigned char*>(value.data()), value.size(), nullptr,
                     0);
  secret.set_ = true;
  return secret;
}

std::optional<TOperaSecret> TOperaSecret::FromHashText(std::string_view text) {
  if (!text.starts_with(kHashPrefix))
    return std::nullopt;
  const std::string_view hex = text.substr(kHashPrefix.size());
  TOperaSecret secret;
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first character that is no hexadecimal digit
  // and still returns 0. The length test catches that: 64 characters with a "g" in the middle
  // decode to fewer than 32 bytes.
  if (hex.size() != secret.hash_.size() * 2 ||
      sodium_hex2bin(secret.hash_.data(), secret.hash_.size(), hex.data(), hex.size(), nullptr,
                     &length, &end) != 0 ||
      length != secret.hash_.size())
    return std::nullopt;
  secret.set_ = true;
  return secret;
}

bool TOperaSecret::Matches(std::string_view presented) const {
  // A default-made secret holds the hash of no value, so it is refused before any comparison.
  if (!set_)
    return false;
  // Both sides are hashes of one length, so the comparison takes the same time
  // whatever the presented value is.
  const TOperaSecret other = FromValue(presented);
  return sodium_memcmp(hash_.data(), other.hash_.data(), hash_.size()) == 0;
}

std::string TOperaSecret::HashText() const {
  // 64 digits for the 32 bytes, plus the terminating zero by which the append below finds the end.
  std::array<char, 65> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash_.data(), hash_.size());
  return std::string(kHashPrefix) + hex.data();
}

TOperaOption LoadOperaOption(const std::filesystem::path& optionIni,
                             const std::filesystem::path& runFolder) {
  const TReader reader(optionIni);
  TOperaOption option;
  // Only 0 and 1 pass; Enabled=2 throws instead of counting as off. The early return lets a
  // program without the endpoint start with the rest of the section unfilled.
  option.Enabled = reader.Integer("Enabled", 0, 0, 1) == 1;
  if (!option.Enabled)
    return option;

  option.Address = reader.Text("Address");
  std::optional<asio::ip::address> address;
  if (!option.Address.empty()) {
    std::error_code error;
    address = asio::ip::make_address(option.Address, error);
    if (error)
      Bad("Address", "not an IP address of this machine: " + Quoted(option.Address));
  }
  option.Port = reader.Integer("Port", 8443, 1, 65535);

  const std::string certificate = reader.Text("Certificate");
  const std::string key = reader.Text("PrivateKey");
  // True when exactly one of the two is set; the message names the empty one as the key at fault.
  if (certificate.empty() != key.empty())
    Bad(certificate.empty() ? "Certificate" : "PrivateKey",
        "not set, while " + std::string(certificate.empty() ? "PrivateKey" : "Certificate") +
            " is: TLS needs both");
  // An absolute path replaces runFolder in the join. Without a certificate, an empty Address is
  // refused too, as it stands for every address and not just loopback.
  if (!certificate.empty()) {
    option.Certificate = runFolder / std::filesystem::u8path(certificate);
    option.PrivateKey = runFolder / std::filesystem::u8path(key);
  } else if (!address || !address->is_loopback()) {
    Bad("Certificate",
        "not set: plain HTTP only on a loopback Address (behind a reverse proxy that holds the "
        "certificate)");
  }

  option.HotelId = reader.Text("HotelId");
  if (option.HotelId.empty())
    Bad("HotelId", "not set: the hotel code OPERA sends in the path");
  option.BearerToken = reader.Secret("BearerToken");
  option.AppKey = reader.Secret("AppKey");
  option.AllowedClients = reader.Text("AllowedClients");
  option.TimeZone = reader.Text("TimeZone");
  option.AnswerSeconds = reader.Integer("AnswerSeconds", 15, 1, 60);

  const std::string extra = reader.Text("ExtraAccess", "Refuse");
  if (SameTextIgnoringCase(extra, "Refuse"))
    option.ExtraAccess = TOperaExtraAccess::Refuse;
  else if (SameTextIgnoringCase(extra, "Ignore"))
    option.ExtraAccess = TOperaExtraAccess::Ignore;
  else
    Bad("ExtraAccess", "not Refuse or Ignore: " + Quoted(extra));

  // The ranges and defaults of these numbers also stand in SettingTable.cpp, which makes the
  // example file; change both together.
  option.MaxBodyBytes = reader.Integer("MaxBodyBytes", 65536, 1024, 1 << 20);
  option.MaxConnections = reader.Integer("MaxConnections", 16, 1, 1024);
  option.RequestSeconds = reader.Integer("RequestSeconds", 10, 1, 300);
  return option;
}

bool SealOperaSecrets(const std::filesystem::path& optionIni) {
  IniFile ini(optionIni);
  std::vector<IniFile::Entry> entries;
  for (const auto& [key, hashKey] :
       {std::pair<std::string_view, std::string_view>{"BearerToken", "BearerTokenHash"},
        {"AppKey", "AppKeyHash"}}) {
    // Trimmed as TReader::Text does it, so the stored hash equals the one loading would make from
    // the plain value.
    const std::string value(Trim(ini.ReadString(kOpera, key, "")));
    if (value.empty())
      continue;
    entries.push_back({kOpera, hashKey, TOperaSecret::FromValue(value).HashText()});
    entries.push_back({kOpera, key, ""});
  }
  // A sealed file has both values empty and is not written again. Otherwise one Write carries each
  // new hash together with its emptied value.
  if (entries.empty())
    return false;
  ini.Write(entries);
  return true;
}
