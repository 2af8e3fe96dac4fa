#pragma once

#include <cstdint>
#include <string>

#include "encoder/DeviceLock.h"
#include "platform/DateTime.h"

// The abstract room-card encoder. Everything else drives the encoder only through
// these operations. Texts are UTF-8 inside the process (a driver converts them for
// its encoder); an empty text is allowed everywhere.
//
// Callers hold DeviceLock around every operation together with the steps that
// belong with it, so at most one device operation runs at a time and a device needs
// no lock of its own.
class TBaseDoorlock {
 public:
  virtual ~TBaseDoorlock() = default;

  virtual void ShowOptionDialog() {}
  virtual bool OpenPort() { return false; }
  virtual void Beep() {}
  virtual bool ClosePort() { return false; }
  // Writes a guest card. Sets CardNo to the number given to the card, also when the
  // write then fails. The date is taken from StartDate/EndDate and the time of day
  // from StartTime/EndTime.
  virtual bool WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                         const std::string& FloorCode, const std::string& RoomCode,
                         const std::string& GuestName, DateTime StartDate, DateTime StartTime,
                         DateTime EndDate, DateTime EndTime, bool IsCopy, std::int64_t& CardNo) {
    (void)RegisterId, (void)BuildingCode, (void)FloorCode, (void)RoomCode, (void)GuestName;
    (void)StartDate, (void)StartTime, (void)EndDate, (void)EndTime, (void)IsCopy, (void)CardNo;
    return false;
  }
  // Reads the number of the card on the encoder; sets CardNo only on success.
  virtual bool ReadCard(std::int64_t& CardNo) {
    (void)CardNo;
    return false;
  }
  // Erases whatever card lies on the encoder.
  virtual bool EraseCard() { return false; }
  // Why the last operation that failed failed, as the driver logged it; empty when it
  // cannot tell.
  virtual std::string LastFailure() const { return {}; }
};

// The door-lock device of this process; not owned (the entry point owns it).
extern TBaseDoorlock* Doorlock;
