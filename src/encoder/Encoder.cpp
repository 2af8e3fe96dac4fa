/*
 * Cuts, reads and erases room cards on one encoder, and keeps the local database in step with the
 * cards it cuts. Issuing a card passes through the room's turn, then the encoder's lock, then the
 * choice of start, the validity check, the driver and last the database. Card operations go
 * through Run, which turns the bool of a lambda into a result. What a bool cannot carry, such as a
 * refusal, leaves the lambda through captured locals.
 */
#include "encoder/Encoder.h"

#include <optional>
#include <string>
#include <utility>

#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "database/DoorlockRecordManagerUnit.h"
#include "encoder/EncoderHostClient.h"
#include "encoder/WrenDoorlockUnit.h"
#include "status/RunStatus.h"

namespace {

DateTime NowLessDelay() {
  return IncMinute(Now(), -std::int64_t{SysOption->DelayMinutes});
}

// "yyyy-mm-dd hh:nn", as a card's validity is shown to a person.
std::string Minutes(DateTime value) {
  return FormatDateTime(value).substr(0, 16);
}

// The start chosen for a card.
struct TChosenStart {
  DateTime Start;
  bool Keep = false;  // stored as its stay's start once the card is written
};

TRoomStay StayOf(const TCardIssue& issue) {
  return {issue.RoomKey(), issue.RegisterId, issue.ArrivalDay, issue.CheckOutTime};
}

// The start of `issue`'s card by its rule; none when a copy's start cannot be known
// and the issue asks for it to be refused.
std::optional<TChosenStart> ChooseStart(const TCardIssue& issue) {
  if (issue.StartRule == TCardIssue::TStartRule::AsGiven)
    return TChosenStart{issue.CheckInTime, false};
  // The argument of value_or is evaluated even when FreshStart is set, so SysOption must exist for
  // every Stay issue.
  const DateTime fresh = issue.FreshStart.value_or(NowLessDelay());
  if (!issue.IsCopy)
    return TChosenStart{fresh, true};
  // Two levels of "none": an empty `found` means that no lookup could be made, while a `found`
  // without Start means that the lookup worked but knows no start. Only the first refuses a copy
  // that needs the database.
  std::optional<TStayStart> found;
  if (DoorlockRecordManager != nullptr)
    found = DoorlockRecordManager->FindStayStart(StayOf(issue), Now());
  if (!found && issue.CopyNeedsDatabase)
    return std::nullopt;
  if (found && found->Start) {
    if (!found->Note.empty())
      Log("房间" + issue.RoomKey() + "的复制卡: " + found->Note + " " + Minutes(*found->Start));
    return TChosenStart{*found->Start, false};
  }
  // A new start for a copy is kept too, so that the stay's next copy finds it and gets the same
  // one.
  return TChosenStart{fresh, true};
}

// Why a card from `start` to `end` would never open, or nothing.
std::optional<std::string> NeverOpens(DateTime start, DateTime end) {
  // Equality counts as expired: an end of 12:00 checked at exactly 12:00 is turned down. This test
  // comes first, so a card that fails both is reported as expired.
  if (end <= Now())
    return "有效期已过: " + Minutes(start) + "至" + Minutes(end);
  if (end <= start)
    return "有效期无效: " + Minutes(start) + "至" + Minutes(end);
  return std::nullopt;
}

// The lock an encoder's operations hold: `lock`, or `own` made for it.
TDeviceLock* LockOf(TDeviceLock* lock, std::unique_ptr<TDeviceLock>& own) {
  if (lock != nullptr)
    return lock;
  // On the heap, so that the raw pointer returned here stays valid when the encoder is moved.
  own = std::make_unique<TDeviceLock>();
  return own.get();
}

}  // namespace

void StayRuleOf(TCardIssue& issue) {
  issue.StartRule = SysOption->UseNativeDoorlockDb ? TCardIssue::TStartRule::Stay
                                                   : TCardIssue::TStartRule::AsGiven;
  // Cuts the time of day off: a check-in on 1 May at 14:30 arrives on 1 May at 00:00.
  issue.ArrivalDay = std::chrono::floor<std::chrono::days>(issue.CheckInTime);
}

// The initializers rely on the order of the members: the driver is built on *library_, and LockOf
// fills ownLock_, which must already be constructed by then.
TEncoder::TEncoder(const TEncoderSettings& settings, TDeviceLock* lock)
    : library_(std::make_shared<TEncoderHostClient>(
          settings.Library, settings.ProgramFolder,
          // Read at each call: the setting of the moment.
          [] {
            return Option != nullptr ? Option->CallTimeoutSeconds()
                                     : TOption::DefaultCallTimeoutSeconds;
          },
          settings.Status, settings.StopRequested,
          settings.StartsLater ? TEncoderHostClient::TFirstStart::AtFirstCall
                               : TEncoderHostClient::TFirstStart::Now)),
      driver_(std::make_shared<TWrenDoorlock>(*library_, settings.PortName, settings.Status)),
      lock_(LockOf(lock, ownLock_)) {
  driver_->OpenPort();
}

TEncoder::TEncoder(std::shared_ptr<TBaseDoorlock> driver, TDeviceLock* lock)
    : driver_(std::move(driver)), lock_(LockOf(lock, ownLock_)) {}

TEncoder::~TEncoder() = default;

TEncoderResult TEncoder::IssueCard(const TCardIssue& issue, std::int64_t& cardNo,
                                   TRoomOrder::TTurn turn) {
  if (!turn.Taken())
    turn = TRoomOrder::Process().Take(issue.RoomKey());
  // Waited for before the lock is taken, so that a card waiting for its room does not hold up the
  // encoder for other rooms.
  turn.Wait();
  std::optional<TEncoderResult::TState> refusal;
  std::string why;
  std::optional<DateTime> start;
  TEncoderResult ran = Run("发卡失败", [&] {
    // Chosen under the lock, since the wait may have been long and "now" should be the moment of
    // cutting.
    const std::optional<TChosenStart> chosen = ChooseStart(issue);
    if (!chosen) {
      refusal = TEncoderResult::TState::Refused;
      return false;
    }
    start = chosen->Start;
    // The last look before the encoder, at the start that is really written.
    if (const std::optional<std::string> never = NeverOpens(chosen->Start, issue.CheckOutTime)) {
      refusal = TEncoderResult::TState::Invalid;
      why = *never;
      Log("房间" + issue.RoomKey() + "不发卡, 卡永远打不开: " + why);
      return false;
    }

    bool written = false;
    if (driver_ != nullptr) {
      written = driver_->WriteCard(issue.RegisterId, issue.BuildingCode, issue.FloorCode,
                                   issue.RoomCode, issue.GuestName, chosen->Start, chosen->Start,
                                   issue.CheckOutTime, issue.CheckOutTime, issue.IsCopy, cardNo);
    }
    if (written) {
      Log("发卡: 房间" + issue.RoomKey() + ", 卡号" + std::to_string(cardNo) + ", 有效期" +
          Minutes(chosen->Start) + "至" + Minutes(issue.CheckOutTime) +
          (issue.IsCopy ? ", 复制卡" : ""));
      // A start that cannot be stored is only logged: the card exists by now, so the result stays
      // Done.
      if (chosen->Keep &&
          (DoorlockRecordManager == nullptr ||
           !DoorlockRecordManager->KeepStayStart(StayOf(issue), chosen->Start, Now())))
        Log("房间" + issue.RoomKey() + "的开始时间未能保存");
    }
    if (DoorlockRecordManager != nullptr && SysOption->SaveDoorlockRecord &&
        !DoorlockRecordManager->AddIssueCardRecord(
            issue.RegisterId, std::to_string(cardNo), issue.RoomKey(), 1, chosen->Start,
            issue.CheckInTime, issue.CheckOutTime, issue.IsCopy, issue.GuestName, Now()))
      Log("发卡记录未能保存: 卡号" + std::to_string(cardNo) + ", 房间" + issue.RoomKey());
    return written;
  });
  // Run reports a false lambda as Failed with the driver's last words, though the driver was not
  // called here; the real state and reason replace them.
  if (refusal)
    ran = {*refusal, why, std::nullopt};
  ran.Start = start;
  return ran;
}

TEncoderResult TEncoder::ReadCard(std::int64_t& cardNo) {
  // Without a driver the lambda gives false, and Run supplies the reason.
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
  // After a success the lock stays held, so no operation can use the port while it is closed
  // below. After a timeout later callers are still turned away.
  if (!lock_->Close(wait)) {
    Log("设备操作在" + std::to_string(wait.count()) + "毫秒内未结束，串口未关闭");
    return false;
  }
  if (driver_ != nullptr)
    driver_->ClosePort();
  return true;
}

// The empty owner makes a shared_ptr that points at Doorlock but never deletes it, so the encoder
// returned must not outlive that driver.
TEncoder FirstEncoder() {
  // Refers to the published driver without owning it.
  return TEncoder(std::shared_ptr<TBaseDoorlock>(std::shared_ptr<void>(), Doorlock), &DeviceLock);
}
