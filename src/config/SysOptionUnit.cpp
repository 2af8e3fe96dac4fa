#include "config/SysOptionUnit.h"

#include <sodium.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/IniFile.h"

TSysOption* SysOption = nullptr;

namespace {

constexpr std::string_view kSys = "SysOption";
constexpr std::string_view kDoorlock = "DoorlockOption";
constexpr std::string_view kLog = "Log";
constexpr std::string_view kServer = "Server";

void InitSodium() {
  static const int result = sodium_init();
  if (result < 0)
    throw std::runtime_error("libsodium cannot be initialised");
}

bool IsPasswordHash(std::string_view stored) {
  return stored.starts_with("$argon2id$") || stored.starts_with("$argon2i$");
}

std::string HashPassword(std::string_view password) {
  InitSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("Not enough memory to protect the administrator password");
  }
  return hash;
}

}  // namespace

TSysOption::TSysOption(std::filesystem::path fileName)
    : FileName(std::move(fileName)), Password(DOORLOCK_DEFAULT_PASSWORD) {}

void TSysOption::Load() {
  const IniFile ini(FileName);
  Password = ini.ReadString(kSys, "Password", DOORLOCK_DEFAULT_PASSWORD);
  DoorlockPortNo = ini.ReadInteger(kSys, "DoorlockPortNo", 8886);
  HandPortNo = ini.ReadInteger(kSys, "HandPortNo", 8886);
  PolicePortNo = ini.ReadInteger(kSys, "PolicePortNo", 8885);
  MemberPortNo = ini.ReadInteger(kSys, "MemberPortNo", 8883);
  ScanPortNo = ini.ReadInteger(kSys, "ScanPortNo", 8881);
  WriteLog = ini.ReadBool(kSys, "WriteLog", true);
  DelayMinutes = ini.ReadInteger(kDoorlock, "DelayMinutes", 0);
  DelayMinutes2 = ini.ReadInteger(kDoorlock, "DelayMinutes2", 0);
  UseNativeDoorlockDb = ini.ReadBool(kDoorlock, "UseNativeDoorlockDb", false);
  SaveDoorlockRecord = ini.ReadBool(kDoorlock, "SaveDoorlockRecord", false);
  AutoReadDoorCard = ini.ReadBool(kDoorlock, "AutoReadDoorCard", false);
  PmsServer = ini.ReadString(kDoorlock, "PmsServer", "127.0.0.1");
  PmsServerPort = ini.ReadInteger(kDoorlock, "PmsServerPort", 9873);
  KeepDays = ini.ReadInteger(kLog, "KeepDays", 0);
  MaxConnections = ini.ReadInteger(kServer, "MaxConnections", 0);
  MaxConnectionsPerClient = ini.ReadInteger(kServer, "MaxConnectionsPerClient", 0);
  // A cut address list or address would name other peers or another address: such a
  // value is never taken.
  OverlongServerKeys.clear();
  for (auto [key, field] :
       {std::pair{"ListenAddress", &ListenAddress}, std::pair{"AllowedClients", &AllowedClients}}) {
    try {
      *field = ini.ReadWholeString(kServer, key, "");
    } catch (const TIniValueTooLong&) {
      field->clear();
      OverlongServerKeys.emplace_back(key);
    }
  }
}

void TSysOption::Save() {
  if (!IsPasswordHash(Password))
    Password = HashPassword(Password);
  using T = IniFile;
  const std::vector<IniFile::Entry> entries = {
      {kSys, "Password", Password},
      {kSys, "DoorlockPortNo", T::IntegerText(DoorlockPortNo)},
      {kSys, "HandPortNo", T::IntegerText(HandPortNo)},
      {kSys, "PolicePortNo", T::IntegerText(PolicePortNo)},
      {kSys, "MemberPortNo", T::IntegerText(MemberPortNo)},
      {kSys, "ScanPortNo", T::IntegerText(ScanPortNo)},
      {kSys, "WriteLog", T::BoolText(WriteLog)},
      {kDoorlock, "DelayMinutes", T::IntegerText(DelayMinutes)},
      {kDoorlock, "DelayMinutes2", T::IntegerText(DelayMinutes2)},
      {kDoorlock, "UseNativeDoorlockDb", T::BoolText(UseNativeDoorlockDb)},
      {kDoorlock, "SaveDoorlockRecord", T::BoolText(SaveDoorlockRecord)},
      {kDoorlock, "AutoReadDoorCard", T::BoolText(AutoReadDoorCard)},
      {kDoorlock, "PmsServer", PmsServer},
      {kDoorlock, "PmsServerPort", T::IntegerText(PmsServerPort)},
  };
  IniFile(FileName).Write(entries);
}

bool TSysOption::IsPassword(std::string_view candidate) const {
  if (!IsPasswordHash(Password))
    return candidate == Password;
  InitSodium();
  return crypto_pwhash_str_verify(Password.c_str(), candidate.data(), candidate.size()) == 0;
}

void TSysOption::SetPassword(std::string_view newPassword) {
  Password = HashPassword(newPassword);
  Save();
}
