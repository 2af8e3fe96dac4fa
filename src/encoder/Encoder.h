#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoder/BaseDoorlockUnit.h"
#include "encoder/DeviceLock.h"
#include "encoder/WrenDll.h"
#include "platform/DateTime.h"
#include "status/RunStatus.h"

// One guest card to issue, as a request or the test dialog asks for it.
struct TCardIssue {
  std::string RegisterId;
  std::string BuildingCode;
  std::string FloorCode;
  std::string RoomCode;
  std::string GuestName;
  DateTime CheckInTime;   // as the caller derived it (a request moves it by DelayMinutes)
  DateTime CheckOutTime;  // as the caller derived it (a request moves it by DelayMinutes2)
  bool IsCopy = false;

  // The room's key in the local database: building, floor and room codes joined.
  std::string RoomKey() const { return BuildingCode + FloorCode + RoomCode; }
};

// Where an encoder's library lies and which port its driver opens.
struct TEncoderSettings {
  std::filesystem::path Library;        // the encoder library, a full path
  std::filesystem::path ProgramFolder;  // the folder of the encoder host programs
  // The encoder's own port; none: Option's PortName, which the options dialog sets
  // (the first encoder).
  std::optional<std::string> PortName;
  // Where the driver and the host report (may be null).
  TEncoderStatus* Status = nullptr;
};

// The outcome of one operation on an encoder.
struct TEncoderResult {
  enum class TState {
    TurnedAway,  // the program is stopping: nothing ran on the encoder (logged)
    Refused,     // the card's start could not be chosen: no card was cut
    Failed,      // the operation ran and failed; Why says why
    Done,
  };
  TState State = TState::TurnedAway;
  // Why a failed operation failed: the driver's words, or the operation's own text.
  std::string Why;

  bool Ok() const { return State == TState::Done; }
};

// One room-card encoder: its driver (TWrenDoorlock on the encoder library, which runs
// in an encoder host of its own), the lock that its operations hold, and its card
// operations. Each operation waits for the lock in arrival order and runs alone on the
// encoder with the steps that belong with it; at a stop, callers that have not reached
// the encoder are turned away (TurnAway) and the port is closed once the operation in
// progress is done (Close).
//
// The first encoder's driver is the process-wide Doorlock and its lock the process-wide
// DeviceLock: what the door-lock requests, the test dialog and the options dialog hold.
// FirstEncoder() reaches it. Further encoders (the FIAS link's) have locks of their
// own, so that they cut cards at the same time; the card counter they share has its
// own lock (TOption::FieldLock).
class TEncoder {
 public:
  // How the start of a card is chosen, under the encoder's lock, just before the card
  // is cut: the start, or none to cut no card (the result is then Refused).
  using TStartChoice = std::function<std::optional<DateTime>()>;

  // Starts the encoder host for the library of `settings`, makes the driver on it and
  // opens its port (the driver logs the result). Its operations hold `lock` (not owned;
  // DeviceLock for the first encoder), or a lock of its own when that is null. Throws
  // as TEncoderHostClient's constructor: the library cannot be loaded, no host can be
  // started, a function is missing.
  explicit TEncoder(const TEncoderSettings& settings, TDeviceLock* lock = nullptr);
  // An encoder on `driver` (null: no device; every card operation then fails), whose
  // port is already as its maker left it.
  TEncoder(std::shared_ptr<TBaseDoorlock> driver, TDeviceLock* lock);
  TEncoder(TEncoder&&) = default;
  TEncoder& operator=(TEncoder&&) = default;
  ~TEncoder();

  // The driver; null when there is no device.
  TBaseDoorlock* Driver() const { return driver_.get(); }
  TDeviceLock& Lock() const { return *lock_; }

  // Runs `operation` (which returns whether it succeeded) under the encoder's lock; the
  // reason of a failure is read under the lock too, before another caller's operation
  // can fail in its turn. A caller turned away runs nothing. An exception of the
  // operation leaves through here with the lock released.
  template <typename TOperation>
  TEncoderResult Run(std::string_view fallback, TOperation&& operation) {
    try {
      lock_->lock();
    } catch (const TDeviceClosed&) {
      LogTurnedAway();
      return {};
    }
    std::lock_guard guard(*lock_, std::adopt_lock);
    if (operation())
      return {TEncoderResult::TState::Done, ""};
    std::string why = driver_ != nullptr ? driver_->LastFailure() : "没有门锁设备";
    return {TEncoderResult::TState::Failed, why.empty() ? std::string(fallback) : why};
  }

  // Issues a card and keeps the local database in step, under the lock, by the settings
  // in SysOption at this moment. The start time, when `chooseStart` is not given: the
  // check-in time without the local database (UseNativeDoorlockDb); with it, "now" less
  // DelayMinutes for a fresh card and the room's stored time for a copy (a room without
  // one gets "now" less DelayMinutes, stored at once, before the write); after a
  // successful fresh card the room's stored time becomes the card's start. With
  // `chooseStart` (key requests, which carry no check-in time), its answer is the start
  // and the database's room times are its business. With SaveDoorlockRecord, one
  // issued-card record per attempt, failed or not. `cardNo` is the number the driver
  // gave (0 if none). An error the driver throws leaves here before the database is
  // updated or the record written.
  TEncoderResult IssueCard(const TCardIssue& issue, std::int64_t& cardNo,
                           const TStartChoice& chooseStart = {});
  // Reads the number of the card on the encoder, under the lock; `cardNo` is set only
  // on success. The driver's std::invalid_argument (card data without a card number)
  // leaves through here.
  TEncoderResult ReadCard(std::int64_t& cardNo);
  // Erases the card on the encoder, under the lock.
  TEncoderResult EraseCard();

  // Opens the port; the driver logs the result.
  void OpenPort();
  // Turns away every caller that has not reached the encoder, now and later; the
  // operation in progress finishes. Does not wait.
  void TurnAway();
  // Closes the encoder for good, then its port: waits up to `wait` for an operation
  // still running; when that runs out the port is left open, the log says so, and the
  // result is false.
  bool Close(std::chrono::milliseconds wait);

 private:
  // Owned by the encoder, in this order of release: the driver before its library.
  std::shared_ptr<TWrenLibrary> library_;
  std::shared_ptr<TBaseDoorlock> driver_;
  std::unique_ptr<TDeviceLock> ownLock_;
  TDeviceLock* lock_ = nullptr;
};

// The first encoder as the door-lock requests and the test dialog reach it: the driver
// published as Doorlock at this moment (none: every card operation fails, as without
// a device), under DeviceLock. Owns nothing.
TEncoder FirstEncoder();
