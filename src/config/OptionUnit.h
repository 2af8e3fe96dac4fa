#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

// The door-lock encoder's settings in Option.ini: its serial port, the hotel identity
// written onto cards, the dead-lock permission and the card-number counter.
class TOption {
 public:
  // Stores the settings file's path; reads nothing.
  explicit TOption(std::filesystem::path fileName);

  // Reads the four keys, each falling back to its default.
  void Load();
  // Writes the four fields to their keys in one atomic replace of the file. Throws
  // std::runtime_error naming the file when it cannot be written.
  void Save();

  // The encoder's port index of PortName: "COM1" to "COM8" (exactly, letter case
  // included) give 0 to 7; any other name gives -1, which the encoder refuses.
  std::int32_t PortIndex() const { return PortIndexOf(PortName); }
  static std::int32_t PortIndexOf(std::string_view portName);

  // The lock of the fields once several encoders run, each under a device lock of its
  // own: the card counter's advance and save, the options dialog's change and save, and
  // a driver's read of the hotel identity and the dead-lock flag hold it. Taken after a
  // device lock, never before one.
  static std::mutex& FieldLock();

  // CallTimeoutSeconds of section [Encoder]: how long an encoder call may take before
  // the encoder host is ended and the call fails; 0 waits for ever. Read from the file
  // afresh at every call, not kept by Load; missing or negative: the default 60. Save
  // leaves it as it stands.
  static constexpr std::int32_t DefaultCallTimeoutSeconds = 60;
  std::int32_t CallTimeoutSeconds() const;

  std::filesystem::path FileName;
  std::string PortName = "COM1";
  std::string HotelID;
  bool LLock = false;
  // The last card number handed out. Stored in the file as a 32-bit signed integer.
  std::int64_t CurrentCardNo = 1;
};

// The process-wide door-lock settings; owned by the start-up code.
extern TOption* Option;
