#include "encoder/Encoder.h"

#include <utility>

#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "database/DoorlockRecordManagerUnit.h"
#include "encoder/EncoderHostClient.h"
#include "encoder/WrenDoorlockUnit.h"

namespace {

DateTime NowLessDelay() {
  return IncMinute(Now(), -std::int64_t{SysOption->DelayMinutes});
}

// The start of a card by the local database's rule (UseNativeDoorlockDb).
DateTime RoomStartTime(const TCardIssue& issue) {
  if (!SysOption->UseNativeDoorlockDb)
    return issue.CheckInTime;
  if (!issue.IsCopy)
    return NowLessDelay();
  std::optional<DateTime> stored;
  if (DoorlockRecordManager != nullptr)
    stored = DoorlockRecordManager->GetLastCheckInTime(issue.RoomKey());
  if (stored)
    return *stored;
  const DateTime start = NowLessDelay();
  if (DoorlockRecordManager != nullptr)
    DoorlockRecordManager->AddRoom(issue.RoomKey(), start);
  return start;
}

// The lock an encoder's operations hold: `lock`, or `own` made for it.
TDeviceLock* LockOf(TDeviceLock* lock, std::unique_ptr<TDeviceLock>& own) {
  if (lock != nullptr)
    return lock;
  own = std::make_unique<TDeviceLock>();
  return own.get();
}

}  // namespace

TEncoder::TEncoder(const TEncoderSettings& settings, TDeviceLock* lock)
    : library_(std::make_shared<TEncoderHostClient>(
          settings.Library, settings.ProgramFolder,
          // Read at each call: the setting of the moment.
          [] {
            return Option != nullptr ? Option->CallTimeoutSeconds()
                                     : TOption::DefaultCallTimeoutSeconds;
          },
          settings.Status)),
      driver_(std::make_shared<TWrenDoorlock>(*library_, settings.PortName, settings.Status)),
      lock_(LockOf(lock, ownLock_)) {
  driver_->OpenPort();
}

TEncoder::TEncoder(std::shared_ptr<TBaseDoorlock> driver, TDeviceLock* lock)
    : driver_(std::move(driver)), lock_(LockOf(lock, ownLock_)) {}

TEncoder::~TEncoder() = default;

TEncoderResult TEncoder::IssueCard(const TCardIssue& issue, std::int64_t& cardNo,
                                   const TStartChoice& chooseStart) {
  bool refused = false;
  TEncoderResult result = Run("发卡失败", [&] {
    std::optional<DateTime> start;
    if (chooseStart) {
      start = chooseStart();
      if (!start) {
        refused = true;
        return false;
      }
    } else {
      start = RoomStartTime(issue);
    }

    bool written = false;
    if (driver_ != nullptr) {
      written = driver_->WriteCard(issue.RegisterId, issue.BuildingCode, issue.FloorCode,
                                   issue.RoomCode, issue.GuestName, *start, *start,
                                   issue.CheckOutTime, issue.CheckOutTime, issue.IsCopy, cardNo);
    }
    if (DoorlockRecordManager != nullptr) {
      if (written && SysOption->UseNativeDoorlockDb && !issue.IsCopy && !chooseStart)
        DoorlockRecordManager->UpdateLastCheckInTime(issue.RoomKey(), *start);
      if (SysOption->SaveDoorlockRecord) {
        // The record's check-in is the caller's, or the chosen start.
        const DateTime checkIn = chooseStart ? *start : issue.CheckInTime;
        DoorlockRecordManager->AddIssueCardRecord(
            issue.RegisterId, std::to_string(cardNo), issue.RoomKey(), 1, *start, checkIn,
            issue.CheckOutTime, issue.IsCopy, issue.GuestName, Now());
      }
    }
    return written;
  });
  if (refused)
    result = {TEncoderResult::TState::Refused, ""};
  return result;
}

TEncoderResult TEncoder::ReadCard(std::int64_t& cardNo) {
  return Run("读卡失败", [&] { return driver_ != nullptr && driver_->ReadCard(cardNo); });
}

TEncoderResult TEncoder::EraseCard() {
  return Run("注销卡失败", [&] { return driver_ != nullptr && driver_->EraseCard(); });
}

void TEncoder::OpenPort() {
  if (driver_ != nullptr)
    driver_->OpenPort();
}

void TEncoder::TurnAway() {
  lock_->TurnAway();
}

bool TEncoder::Close(std::chrono::milliseconds wait) {
  if (!lock_->Close(wait)) {
    Log("设备操作在" + std::to_string(wait.count()) + "毫秒内未结束，串口未关闭");
    return false;
  }
  if (driver_ != nullptr)
    driver_->ClosePort();
  return true;
}

TEncoder FirstEncoder() {
  // Refers to the published driver without owning it.
  return TEncoder(std::shared_ptr<TBaseDoorlock>(std::shared_ptr<void>(), Doorlock), &DeviceLock);
}
