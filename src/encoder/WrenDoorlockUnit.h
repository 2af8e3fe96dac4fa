#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "encoder/BaseDoorlockUnit.h"
#include "encoder/WrenDll.h"

// The run's status, reported to (status/RunStatus.h); not owned.
class TEncoderStatus;

// The door-lock device for the room-card encoder reached through the encoder library.
// It keeps no state: every operation reads the door-lock options (Option) afresh,
// calls the library and logs the outcome. The card counter lives in Option and
// Option.ini.
//
// Called only with DeviceLock held (or before the request server runs), so the
// counter's advance-and-save and WriteCard's erase-then-write never interleave with
// another operation.
class TWrenDoorlock : public TBaseDoorlock {
 public:
  // `dll` is the encoder library's binding; it must outlive the device. The port is
  // Option's PortName, or `portName` for a further encoder (whose port the options
  // dialog does not set).
  // Its operations are reported to `status` (may be null).
  explicit TWrenDoorlock(TWrenLibrary& dll, std::optional<std::string> portName = std::nullopt,
                         TEncoderStatus* status = nullptr);

  // Opens the door-lock options dialog through the installed UI hooks; without them,
  // nothing.
  void ShowOptionDialog() override;
  bool OpenPort() override;
  // Does nothing: the encoder is not asked to sound.
  void Beep() override;
  bool ClosePort() override;
  // Erases the card on the encoder (its result does not matter), takes the next card
  // number into CardNo, then writes the card. A failed save of the counter throws
  // before the card is written, leaving CardNo as it was.
  bool WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                 const std::string& FloorCode, const std::string& RoomCode,
                 const std::string& GuestName, DateTime StartDate, DateTime StartTime,
                 DateTime EndDate, DateTime EndTime, bool IsCopy, std::int64_t& CardNo) override;
  // Reads the card number from characters 3 to 7 of the card's data. Throws
  // std::invalid_argument when they are not a hexadecimal number; CardNo is then left
  // as it was.
  bool ReadCard(std::int64_t& CardNo) override;
  bool EraseCard() override;
  std::string LastFailure() const override { return lastFailure_; }

  // Advances Option->CurrentCardNo to the next card number (0 to 1048573, wrapping
  // after 1048573), saves the door-lock options at once and returns the number, all
  // under TOption::FieldLock, so that encoders working at the same time never take
  // the same number. Throws what the save throws.
  std::int64_t NextCardNo();

 private:
  // The port's name: Option's, or this encoder's own.
  std::string PortName() const;
  // Logs a failure and keeps it as the last one.
  void Fail(std::string text);
  // The erase of a card, reported or, before a write, not.
  bool Erase(bool counted);
  // The write of a card after its erase.
  bool Write(DateTime StartDate, DateTime StartTime, DateTime EndDate, DateTime EndTime,
             const std::string& RoomCode, std::int64_t& CardNo);

  TWrenLibrary& dll_;
  std::optional<std::string> portName_;
  std::string lastFailure_;
  TEncoderStatus* status_ = nullptr;
};
