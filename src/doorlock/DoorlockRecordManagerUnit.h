#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/DateTime.h"

namespace soci {
class session;
}

// The local door-lock database: per-room start times of the current card (T_Room)
// and a record of every card issue attempt (T_IssueCardRecord).
//
// Every operation catches its own errors, writes the error's message as one log line
// and returns normally. Operations run one at a time under the manager's own lock.
// A closed connection is opened again by the next operation.
class TDoorlockRecordManager {
 public:
  // `connectionString` is a SOCI connection string ("sqlite3://db=...",
  // "postgresql://host=... dbname=..."). Opens nothing.
  explicit TDoorlockRecordManager(std::string connectionString);
  ~TDoorlockRecordManager();

  // Opens the connection; an error is logged and the manager stays closed.
  void Open();

  // The room's stored start time; std::nullopt for no row, an empty value or a
  // failed query.
  std::optional<DateTime> GetLastCheckInTime(const std::string& RoomNo);
  bool AddRoom(const std::string& RoomNo, DateTime LastCheckInTime);
  void UpdateLastCheckInTime(const std::string& RoomNo, DateTime LastCheckInTime);
  void AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                          const std::string& RoomNo, std::int32_t CardType,
                          DateTime LastCheckInTime, DateTime CheckInTime, DateTime CheckOutTime,
                          bool IsCopy, const std::string& GuestName, DateTime OpratingTime);

 private:
  std::string connectionString_;
  std::unique_ptr<soci::session> session_;
  std::recursive_mutex lock_;
};

// The connection string for a run folder: [Database] Connection in Option.ini, or
// the SQLite file Client.db in `folder`.
std::string DatabaseConnectionFor(const std::filesystem::path& folder,
                                  const std::filesystem::path& optionIni);

// The process-wide database manager; owned by the start-up code.
extern TDoorlockRecordManager* DoorlockRecordManager;
