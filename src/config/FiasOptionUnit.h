#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings of the FIAS link to the PMS's interface program, and of the encoders it
// may address, from Option.ini. Read once at start-up.
//
//   [Fias]       Enabled (0/1), Host, Port, RetrySeconds, LinkTimeoutSeconds,
//                AliveMinutes, CodePage (GBK or UTF-8), DepartureTime (HH:MM),
//                KeyCoder (the key coder of the first encoder), ArrivalTime (HH:MM),
//                KeptAnswerSeconds, KeyDelete (Erase or Acknowledge),
//                RoomDigits, FloorDigits, Building (the rule for unlisted rooms),
//                DayUseTime (HH:MM), ClockToleranceMinutes,
//                AuthKey (FidCrypt0S|<Base64 of 16 bytes>)
//   [FiasRooms]  <PMS room number>=<building>,<floor>,<room>, the number compared
//                without letter case
//   [Encoder2], [Encoder3], ...  KeyCoder, PortName, Library: further encoders
// A lock room. Only its room code reaches the encoder (the card names no building or
// floor), so no two rooms share one; building, floor and room codes joined are its key
// in the local database.
struct TFiasRoom {
  std::string BuildingCode;
  std::string FloorCode;
  std::string RoomCode;

  std::string Key() const { return BuildingCode + FloorCode + RoomCode; }
};

// Orders PMS room numbers without letter case (ASCII), as a desk types them.
struct TRoomNumberLess {
  bool operator()(const std::string& a, const std::string& b) const;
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

// What a KD does: read the card on the encoder and erase it when it is the room's, or
// only acknowledge it (desks that send KD at every check-out without a card).
enum class TFiasKeyDelete { Erase, Acknowledge };

// The rule for rooms that [FiasRooms] does not list: a room number of digits only,
// longer than RoomDigits and at most FloorDigits + RoomDigits long, is the lock room
// whose room code is the whole number with leading zeros to FloorDigits + RoomDigits
// digits (the code the card carries: one per door), on the floor of its first
// FloorDigits digits, in Building. 512 with RoomDigits 2 and FloorDigits 2 is room
// code 0512 on floor 05. RoomDigits 0: no rule.
struct TFiasRoomRule {
  std::int32_t RoomDigits = 0;
  std::int32_t FloorDigits = 2;
  std::string Building;

  std::size_t Width() const { return std::size_t(RoomDigits) + std::size_t(FloorDigits); }
};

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
  // When a card cut ahead (arrival date after today) starts opening on its arrival day.
  std::int32_t ArrivalHour = 0;
  std::int32_t ArrivalMinute = 0;
  // How long an answer kept while the link is down may still be sent.
  std::int32_t KeptAnswerSeconds = 120;
  TFiasKeyDelete KeyDelete = TFiasKeyDelete::Erase;
  // Until when a key for a departure today whose time has passed is cut (day use).
  std::int32_t DayUseHour = 23;
  std::int32_t DayUseMinute = 59;
  // How far the PMS's clock (the DA and TI of its LS and LA) may be from ours before
  // the link says so.
  std::int32_t ClockToleranceMinutes = 5;
  // The 16 bytes of the AES key the link authenticates itself with ([Fias] AuthKey, as
  // handed over to the PMS side); empty: no authentication. A secret: never logged,
  // shown or written anywhere else.
  std::string AuthKey;
  // By the PMS's room number.
  std::map<std::string, TFiasRoom, TRoomNumberLess> Rooms;
  TFiasRoomRule RoomRule;
  std::vector<TFiasEncoderSetting> Encoders;
};

// What LoadFiasOption reads: with the link on, everything; with it off, only Enabled
// (Link), or the key settings all the same (Keys: OPERA Cloud's key requests take the
// same rooms, encoders, key coders and times as the link's).
enum class TFiasParts { Link, Keys };

// Reads the settings from `optionIni`. Without Enabled=1 only Enabled is read, unless
// `parts` asks for the key settings. Throws
// std::invalid_argument naming the key and its section ("Port in [Fias]: ...") for a
// value that is not one the link can work with: a missing host, a port outside 1 to
// 65535, a number of seconds or minutes outside its range, an unknown code page, a
// departure time that is no HH:MM, a key coder that is empty, longer than 8 characters
// or holding a byte the link cannot carry, two encoders with one key coder or one
// port, a library that is no plain file name, or a room entry that is not three codes
// separated by commas, an arrival time that is no HH:MM, an unknown KeyDelete, a
// room rule whose digits are out of range or whose building the link cannot carry,
// two rooms, listed or by the rule, that would reach the encoder with one room code
// or share one key (naming both), or an AuthKey that is not one (the message never
// holds the key's text).
TFiasOption LoadFiasOption(const std::filesystem::path& optionIni,
                           TFiasParts parts = TFiasParts::Link);

// The AES key of an authentication key as handed over, "FidCrypt0S|" followed by the
// Base64 of 16 bytes; nothing when the text is no such key.
std::optional<std::string> ParseFiasAuthKey(std::string_view handedOver);

// The lock's room for the PMS's room number: the [FiasRooms] entry, else the rule's;
// nothing when neither names it.
std::optional<TFiasRoom> FiasRoomOf(const TFiasOption& option, const std::string& roomNumber);
// The PMS's room number of a lock room key (building, floor and room codes joined):
// the [FiasRooms] entry's, else the rule's; the key itself when neither makes it.
std::string FiasRoomNumberOf(const TFiasOption& option, const std::string& roomKey);
