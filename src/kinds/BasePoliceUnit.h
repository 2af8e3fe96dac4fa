#pragma once

#include <string>

// One registered guest as the police device reports it. Every field is text (UTF-8),
// in whatever form the device gives it; dates are not reformatted.
struct TGuest {
  std::string RoomNo;
  std::string EnterTime;
  std::string DeviceData1;  // the device's own; never read by this system
  std::string IdCardNo;
  std::string Name;
  std::string Nationality;
  std::string GenderID;     // a whole number in text form
  std::string DeviceData2;  // the device's own; never read by this system
  std::string CountryCode;
  std::string ProvinceCode;
  std::string Address;
  std::string Birthday;
};

// The abstract police device, as far as this system calls it. This system supplies no
// device: an installation provides a descendant and points Police at it.
//
// Callers hold DeviceLock (device/DeviceLock.h) around every operation and
// while they read the record it returns.
class TBasePolice {
 public:
  virtual ~TBasePolice() = default;

  // The device's own settings dialog (the main window's Options command).
  virtual void ShowOptionDialog() = 0;
  // The current guest record, or null when there is none. The record belongs to the
  // device: callers read it at once, under the device lock, and neither keep nor free
  // it.
  virtual const TGuest* GetGuest() = 0;
};

// The police device of this process, or null when there is none. Not owned: whoever
// sets it owns the device and keeps it alive while the server runs.
extern TBasePolice* Police;
