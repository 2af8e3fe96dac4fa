#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A credential that OPERA Cloud presents (its bearer token, its x-app-key). Only its
// hash is kept: the value itself is never in memory after loading, so it cannot reach
// a log line, a window or a dump. A presented value matches when its hash equals the
// kept one, compared in constant time.
class TOperaSecret {
 public:
  // No secret: nothing matches.
  TOperaSecret() = default;
  static TOperaSecret FromValue(std::string_view value);
  // "blake2b:" and 64 hexadecimal digits, as HashText writes it; nothing for any other
  // text.
  static std::optional<TOperaSecret> FromHashText(std::string_view text);

  bool Empty() const { return !set_; }
  bool Matches(std::string_view presented) const;
  std::string HashText() const;

 private:
  std::array<unsigned char, 32> hash_{};
  bool set_ = false;
};

// What to do with a request that asks for more doors than the guest room (additional
// rooms, access areas), which a card of one room code cannot carry.
enum class TOperaExtraAccess { Refuse, Ignore };

// The settings of the OPERA Cloud endpoint, from Option.ini, section [Opera]. Read once
// at start-up.
//
//   Enabled            0/1 (default 0)
//   Address, Port      where the endpoint listens (default every address, 8443)
//   Certificate,       PEM files of the TLS certificate (with its chain) and its key,
//   PrivateKey         relative to the run folder; both empty: plain HTTP, allowed only
//                      on a loopback address (behind a reverse proxy)
//   HotelId            OPERA's hotel code; another code in the path is 404
//   BearerToken,       the credentials entered in OPERA's outbound configuration. The
//   AppKey             start-up replaces each by BearerTokenHash / AppKeyHash
//                      (SealOperaSecrets), so the file keeps only their hashes
//   AllowedClients     the addresses that may connect, as [Server] AllowedClients
//   TimeZone           the hotel's IANA time zone; empty: the machine's
//   AnswerSeconds      how long a request may wait for its encoder before it is
//                      answered BY (default 15; OPERA waits about 20)
//   ExtraAccess        Refuse (default) or Ignore additionalRooms and keyOptions
//   MaxBodyBytes, MaxConnections, RequestSeconds   the bounds of one request
struct TOperaOption {
  bool Enabled = false;
  std::string Address;
  std::int32_t Port = 8443;
  std::filesystem::path Certificate;
  std::filesystem::path PrivateKey;
  std::string HotelId;
  TOperaSecret BearerToken;
  TOperaSecret AppKey;
  std::string AllowedClients;
  std::string TimeZone;
  std::int32_t AnswerSeconds = 15;
  TOperaExtraAccess ExtraAccess = TOperaExtraAccess::Refuse;
  std::int32_t MaxBodyBytes = 65536;
  std::int32_t MaxConnections = 16;
  std::int32_t RequestSeconds = 10;

  bool UsesTls() const { return !Certificate.empty(); }
};

// Reads the settings from `optionIni`; relative certificate and key paths are taken
// from `runFolder`. Without Enabled=1 only Enabled is read. Throws
// std::invalid_argument naming the key and its section ("Port in [Opera]: ...") for a
// value the endpoint cannot work with: a port outside 1 to 65535, an address that is
// no IP address, a certificate without its key or the other way round, plain HTTP on
// an address that is not loopback, no hotel code, a missing bearer token or
// application key (or a hash that is not one), an unknown ExtraAccess, or a number
// outside its range. The time zone's name is checked where it is used.
TOperaOption LoadOperaOption(const std::filesystem::path& optionIni,
                             const std::filesystem::path& runFolder);

// Replaces plain BearerToken and AppKey values of [Opera] by their hashes
// (BearerTokenHash, AppKeyHash) and empties them; true when it changed the file.
bool SealOperaSecrets(const std::filesystem::path& optionIni);
