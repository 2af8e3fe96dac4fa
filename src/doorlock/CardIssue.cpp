/*
 * Issues a guest card in three steps: choose the start time, let the device write the card, then
 * bring the local database in step. The start is settled first because the card, the room's stored
 * time and the issue record must all carry the same value. A missing device makes the result false
 * but still leaves a record when records are on; a missing database manager only skips the
 * database steps.
 */
#include "doorlock/CardIssue.h"

#include <optional>

#include "config/SysOptionUnit.h"
#include "device/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"

namespace {

DateTime NowLessDelay() {
  return IncMinute(Now(), -std::int64_t{SysOption->DelayMinutes});
}

DateTime ChooseStartTime(const TCardIssue& issue, const std::string& roomKey) {
  if (issue.StartKept || !SysOption->UseNativeDoorlockDb)
    return issue.CheckInTime;
  if (!issue.IsCopy)
    return NowLessDelay();
  std::optional<DateTime> stored;
  if (DoorlockRecordManager != nullptr)
    stored = DoorlockRecordManager->GetLastCheckInTime(roomKey);
  if (stored)
    return *stored;
  // A copy without a stored time starts like a fresh card: at 14:00 with DelayMinutes 10 it gets
  // 13:50.
  const DateTime start = NowLessDelay();
  if (DoorlockRecordManager != nullptr)
    DoorlockRecordManager->AddRoom(roomKey, start);
  return start;
}

}  // namespace

bool IssueCard(const TCardIssue& issue, std::int64_t& CardNo) {
  return IssueCard(Doorlock, issue, CardNo);
}

bool IssueCard(TBaseDoorlock* device, const TCardIssue& issue, std::int64_t& CardNo) {
  const std::string roomKey = issue.RoomKey();
  const DateTime start = ChooseStartTime(issue, roomKey);

  bool result = false;
  if (device != nullptr) {
    result = device->WriteCard(issue.RegisterId, issue.BuildingCode, issue.FloorCode,
                               issue.RoomCode, issue.GuestName, start, start, issue.CheckOutTime,
                               issue.CheckOutTime, issue.IsCopy, CardNo);
  }

  if (DoorlockRecordManager != nullptr) {
    // Only a written fresh card moves the room's time; after a failed write, later copies must
    // still match the previous card.
    if (result && SysOption->UseNativeDoorlockDb && !issue.IsCopy && !issue.StartKept)
      DoorlockRecordManager->UpdateLastCheckInTime(roomKey, start);
    if (SysOption->SaveDoorlockRecord) {
      DoorlockRecordManager->AddIssueCardRecord(issue.RegisterId, std::to_string(CardNo), roomKey,
                                                1, start, issue.CheckInTime, issue.CheckOutTime,
                                                issue.IsCopy, issue.GuestName, Now());
    }
  }
  return result;
}
