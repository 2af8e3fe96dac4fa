#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The settings of the FIAS link to the PMS's interface program, and of the encoders it
// may address, from Option.ini. Read once at start-up.
//
//   [Fias]       Enabled (0/1), Host, Port, RetrySeconds, LinkTimeoutSeconds,
//                AliveMinutes, CodePage (GBK or UTF-8), DepartureTime (HH:MM),
//                KeyCoder (the key coder of the first encoder)
//   [FiasRooms]  <PMS room number>=<building>,<floor>,<room>
//   [Encoder2], [Encoder3], ...  KeyCoder, PortName, Library: further encoders
struct TFiasRoom {
  std::string BuildingCode;
  std::string FloorCode;
  std::string RoomCode;
};

// A further encoder: its own port, its own library instance in a host of its own.
struct TFiasEncoderSetting {
  std::string Section;  // "Encoder2", ...
  std::string KeyCoder;
  std::string PortName;
  // A file name in the program folder; the first encoder's library when empty.
  std::string Library;
};

enum class TFiasCodePage { Gbk, Utf8 };

struct TFiasOption {
  bool Enabled = false;
  std::string Host;
  std::int32_t Port = 0;
  std::int32_t RetrySeconds = 5;
  std::int32_t LinkTimeoutSeconds = 30;
  std::int32_t AliveMinutes = 5;
  TFiasCodePage CodePage = TFiasCodePage::Gbk;
  std::int32_t DepartureHour = 12;
  std::int32_t DepartureMinute = 0;
  std::string KeyCoder = "1";
  // By the PMS's room number, compared exactly.
  std::map<std::string, TFiasRoom> Rooms;
  std::vector<TFiasEncoderSetting> Encoders;
};

// Reads the settings from `optionIni`. Without Enabled=1 only Enabled is read. Throws
// std::invalid_argument naming the key and its section ("Port in [Fias]: ...") for a
// value that is not one the link can work with: a missing host, a port outside 1 to
// 65535, a number of seconds or minutes outside its range, an unknown code page, a
// departure time that is no HH:MM, a key coder that is empty, longer than 8 characters
// or holding a byte the link cannot carry, two encoders with one key coder or one
// port, a library that is no plain file name, or a room entry that is not three codes
// separated by commas.
TFiasOption LoadFiasOption(const std::filesystem::path& optionIni);
