#pragma once

#include <cstdint>
#include <string>

#include "device/BaseDoorlockUnit.h"
#include "platform/DateTime.h"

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
  // The start time is CheckInTime, chosen and kept for the room by the caller (key
  // requests, which carry no check-in time): IssueCard neither chooses nor stores one.
  bool StartKept = false;

  // The room's key in the local database: building, floor and room codes joined.
  std::string RoomKey() const { return BuildingCode + FloorCode + RoomCode; }
};

// Issues a card on Doorlock and keeps the local database in step, by the settings in
// SysOption at this moment (unless StartKept):
//  - start time: the check-in time without the local database; with it, "now" less
//    DelayMinutes for a fresh card, and the room's stored time for a copy (a room
//    without one gets "now" less DelayMinutes, stored at once, before the write);
//  - after a successful fresh card with the local database, the room's stored time
//    becomes the card's start time;
//  - with SaveDoorlockRecord, one issued-card record per attempt, failed or not.
// Returns the device's result; CardNo holds the number the device gave (0 if none).
// Without a device the result is false and no device operation runs. An error the
// device throws leaves here before the database is updated or the record written.
// The caller holds DeviceLock for the whole call.
bool IssueCard(const TCardIssue& issue, std::int64_t& CardNo);
// The same on `device` (may be null: no device), whose own lock the caller holds.
bool IssueCard(TBaseDoorlock* device, const TCardIssue& issue, std::int64_t& CardNo);
