/*
 * Moves the door-lock fields between a TOption and section [DoorlockOption], and reads the
 * encoder's time limit apart from them. Load and Save do not take FieldLock themselves, so callers
 * sharing the object must hold it around them.
 */
#include "config/OptionUnit.h"

#include <array>
#include <string_view>

#include "platform/IniFile.h"

TOption* Option = nullptr;

namespace {
constexpr std::string_view kSection = "DoorlockOption";
}

TOption::TOption(std::filesystem::path fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
  const IniFile ini(FileName);
  PortName = ini.ReadString(kSection, "PortName", "COM1");
  HotelID = ini.ReadString(kSection, "HotelID", "");
  LLock = ini.ReadBool(kSection, "LLock", false);
  CurrentCardNo = ini.ReadInteger(kSection, "CurrentCardNo", 1);
}

void TOption::Save() {
  // The counter is stored as its low 32 bits, in signed decimal.
  const auto stored = static_cast<std::int32_t>(static_cast<std::uint32_t>(CurrentCardNo));
  // A counter of 2147483648, one past the signed range, is written as -2147483648.
  const std::array<IniFile::Entry, 4> entries = {{
      {kSection, "PortName", PortName},
      {kSection, "HotelID", HotelID},
      {kSection, "LLock", IniFile::BoolText(LLock)},
      {kSection, "CurrentCardNo", IniFile::IntegerText(stored)},
  }};
  IniFile(FileName).Write(entries);
}

// Made at the first call. The mutex is not recursive: a thread already holding it must not lock it
// again.
std::mutex& TOption::FieldLock() {
  static std::mutex lock;
  return lock;
}

std::int32_t TOption::PortIndexOf(std::string_view portName) {
  static constexpr std::array<std::string_view, 8> kPorts = {"COM1", "COM2", "COM3", "COM4",
                                                             "COM5", "COM6", "COM7", "COM8"};
  for (std::size_t i = 0; i < kPorts.size(); ++i)
    if (portName == kPorts[i])
      return std::int32_t(i);
  return -1;
}

std::int32_t TOption::CallTimeoutSeconds() const {
  const std::int32_t seconds =
      IniFile(FileName).ReadInteger("Encoder", "CallTimeoutSeconds", DefaultCallTimeoutSeconds);
  // 0 passes through, as it means no limit; -5 gives 60.
  return seconds < 0 ? DefaultCallTimeoutSeconds : seconds;
}
