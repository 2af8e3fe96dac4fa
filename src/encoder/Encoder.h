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
#include "encoder/RoomOrder.h"
#include "encoder/WrenDll.h"
#include "platform/DateTime.h"

// The run's status, reported to (status/RunStatus.h); not owned.
class TEncoderStatus;

// One guest card to issue, as a request or the test dialog asks for it.
struct TCardIssue {
  // How the start written on the card is chosen, under the encoder's lock, when the
  // room's turn has come.
  enum class TStartRule {
    AsGiven,  // CheckInTime
    // From the stay's key set in the local database: a new card starts at FreshStart
    // and, once written, that is its stay's start; a copy takes the start of its stay
    // (TDoorlockRecordManager::FindStayStart), or FreshStart (then kept) when none is
    // known.
    Stay,
  };

  std::string RegisterId;
  std::string BuildingCode;
  std::string FloorCode;
  std::string RoomCode;
  std::string GuestName;
  DateTime CheckInTime;   // as the caller derived it (a request moves it by DelayMinutes)
  DateTime CheckOutTime;  // as the caller derived it (a request moves it by DelayMinutes2)
  bool IsCopy = false;
  TStartRule StartRule = TStartRule::AsGiven;
  // Stay: the start of a new key set; none: now less DelayMinutes, when the card is cut.
  std::optional<DateTime> FreshStart;
  // Stay: the stay's arrival day as the request names it (none: not named; a new key
  // set then arrives today).
  std::optional<DateTime> ArrivalDay;
  // Stay: a copy whose stay cannot be looked up (no database, or it fails) is not cut,
  // rather than cut with a start that could shut out the first card.
  bool CopyNeedsDatabase = false;

  // The room's key in the local database: building, floor and room codes joined.
  std::string RoomKey() const { return BuildingCode + FloorCode + RoomCode; }
};

// Sets the start rule of an issue that names its own check-in time (a door-lock
// request, the test dialog) by UseNativeDoorlockDb in SysOption: the stay's kept start
// with the local database, the check-in time without it. The stay arrives on the
// check-in's day.
void StayRuleOf(TCardIssue& issue);

// Where an encoder's library lies and which port its driver opens.
struct TEncoderSettings {
  std::filesystem::path Library;        // the encoder library, a full path
  std::filesystem::path ProgramFolder;  // the folder of the encoder host programs
  // The encoder's own port; none: Option's PortName, which the options dialog sets
  // (the first encoder).
  std::optional<std::string> PortName;
  // Where the driver and the host report (may be null).
  TEncoderStatus* Status = nullptr;
  // Whether the program is to stop, asked while the encoder's host starts (the start is
  // then given up); empty: never.
  std::function<bool()> StopRequested;
  // A host that cannot be started does not fail the constructor: the encoder's
  // operations fail (logged) until one starts, tried again at each (a further encoder,
  // without which the others serve).
  bool StartsLater = false;
};

// The outcome of one operation on an encoder.
struct TEncoderResult {
  enum class TState {
    TurnedAway,  // the program is stopping: nothing ran on the encoder (logged)
    Refused,     // the card's start could not be chosen: no card was cut
    Invalid,     // the card would never open (start not before end, end past): not cut
    Failed,      // the operation ran and failed; Why says why
    Done,
  };
  TState State = TState::TurnedAway;
  // Why a failed operation failed: the driver's words, or the operation's own text.
  std::string Why;
  // IssueCard: the start written on the card (or that would have been).
  std::optional<DateTime> Start;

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
  // Starts the encoder host for the library of `settings`, makes the driver on it and
  // opens its port (the driver logs the result). Its operations hold `lock` (not owned;
  // DeviceLock for the first encoder), or a lock of its own when that is null. Throws
  // as TEncoderHostClient's constructor: the library cannot be loaded, no host can be
  // started, a function is missing, a stop was requested (only the last when the
  // settings let the host start later).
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
      return {TEncoderResult::TState::Done, "", std::nullopt};
    std::string why = driver_ != nullptr ? driver_->LastFailure() : "没有门锁设备";
    return {TEncoderResult::TState::Failed, why.empty() ? std::string(fallback) : why,
            std::nullopt};
  }

  // Issues a card and keeps the local database in step, by the settings in SysOption at
  // this moment. The room's turn (`turn`, or one taken now) is waited for first, then
  // the lock; under it the start is chosen by the issue's rule, and the card is cut
  // only when it can open: its start before its end and its end after now (else
  // Invalid, logged). A start that the rule keeps is stored only once the card was
  // written. With SaveDoorlockRecord, one issued-card record per attempt that reached
  // the encoder, failed or not. `cardNo` is the number the driver gave (0 if none). An
  // error the driver throws leaves here before the database is updated or the record
  // written.
  TEncoderResult IssueCard(const TCardIssue& issue, std::int64_t& cardNo,
                           TRoomOrder::TTurn turn = {});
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
