#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The system-wide settings in Option.ini: the administrator password, the TCP port
// of each interface kind, the logging switch and the settings that steer door-lock
// requests. Loaded once at start-up; afterwards only the password changes.
class TSysOption {
 public:
  // Stores the settings file's path; reads nothing.
  explicit TSysOption(std::filesystem::path fileName);

  // Reads every key, each falling back to its default.
  void Load();
  // Writes every field but those of [Server] to its key in one atomic replace of the
  // file. The password is
  // written as a salted hash, never as the plain text. Throws std::runtime_error
  // naming the file when it cannot be written.
  void Save();

  // Whether `candidate` is the administrator password, compared exactly.
  bool IsPassword(std::string_view candidate) const;
  // Makes `newPassword` the administrator password and saves the settings at once.
  void SetPassword(std::string_view newPassword);

  std::int32_t DoorlockPortNo = 8886;
  std::int32_t HandPortNo = 8886;
  bool UseNativeDoorlockDb = false;
  bool SaveDoorlockRecord = false;
  std::int32_t PolicePortNo = 8885;
  std::int32_t MemberPortNo = 8883;
  std::int32_t ScanPortNo = 8881;
  std::filesystem::path FileName;
  // The stored form of the administrator password: a salted hash, or a plain text
  // kept from an older settings file until the next change.
  std::string Password;
  std::int32_t DelayMinutes = 0;
  std::int32_t DelayMinutes2 = 0;
  bool WriteLog = true;
  bool AutoReadDoorCard = false;
  std::string PmsServer = "127.0.0.1";
  std::int32_t PmsServerPort = 9873;
  // [Log] KeepDays: how many days of past log files the service keeps (0: all of
  // them). Read only; Save leaves the key as it stands in the file.
  std::int32_t KeepDays = 0;

  // Section [Server], who may reach the request server; set by hand in the file and
  // never written by Save. ListenAddress: the one local IPv4 or IPv6 address to listen
  // on, empty for every local IPv4 address. AllowedClients: a comma-separated list of
  // IPv4/IPv6 addresses and CIDR ranges that may connect, empty for anyone.
  std::string ListenAddress;
  std::string AllowedClients;
  // Section [Server], how many connections the request server takes at once in all,
  // and from one address; 0 (the default) lets the server choose from the number of
  // files the process may open. Set by hand, never written by Save.
  std::int32_t MaxConnections = 0;
  std::int32_t MaxConnectionsPerClient = 0;
  // The [Server] keys whose value has as many characters as the settings reader takes
  // (2,047) or more, so that it may have been cut; their fields are left empty and the
  // server refuses to start on them.
  std::vector<std::string> OverlongServerKeys;
};

// The process-wide system settings; owned by the start-up code.
extern TSysOption* SysOption;
