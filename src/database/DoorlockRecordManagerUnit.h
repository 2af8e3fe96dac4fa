#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/DateTime.h"

// The run's status, reported to (status/RunStatus.h); not owned.
class TRunStatus;

namespace soci {
class session;
}

// The local door-lock database: per-room start times of the current card (T_Room),
// the start of each stay's key set (T_RoomStay), and a record of every card issue
// attempt (T_IssueCardRecord).
//
// Every operation catches its own errors, writes the error's message as one log line
// and returns normally. Operations run one at a time under the manager's own lock.
// A closed connection is opened again by the next operation.
//
// Date-times are written and read to the second as "yyyy-mm-dd hh:mm:ss": SQLite keeps
// that text, PostgreSQL a timestamp without time zone. Both are local wall-clock values.
// What an issue record says of a card, for reading a card back.
struct TIssuedCard {
  std::string RegisterId;
  std::string RoomNo;
  std::string GuestName;
  DateTime CheckOutTime;
};

// A guest's stay in a room as a key request describes it: the reservation when the
// request names one, else its arrival day and departure.
struct TRoomStay {
  std::string RoomNo;
  std::string RegisterId;              // empty: the request names none
  std::optional<DateTime> ArrivalDay;  // midnight of the arrival day; none: not named
  DateTime CheckOutTime;
};

// The start that a copy of a stay's key takes.
struct TStayStart {
  // None: no key of the stay (nor any in use in the room now) is known.
  std::optional<DateTime> Start;
  // How the start was found when the stay could not be told (for the log); empty when
  // the stay's own start was found or none.
  std::string Note;
};

class TDoorlockRecordManager {
 public:
  // `connectionString` is a SOCI connection string ("sqlite3://db=...",
  // "postgresql://host=... dbname=..."). Opens nothing.
  explicit TDoorlockRecordManager(std::string connectionString);
  ~TDoorlockRecordManager();

  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // Opens the connection (again, if it was open); an error is logged and the manager
  // stays closed, to be opened by the next operation.
  void Open();
  // Reports whether it opened, and each error, to `status` (may be null).
  void ReportTo(TRunStatus* status) { status_ = status; }

  // The room's stored start time; std::nullopt for no row, an empty value or a
  // failed query.
  std::optional<DateTime> GetLastCheckInTime(const std::string& RoomNo);
  // Inserts a T_Room row and logs "新建房间" + RoomNo; false when the insert failed.
  bool AddRoom(const std::string& RoomNo, DateTime LastCheckInTime);
  // Sets the time of every row of the room; a room without a row is added through
  // AddRoom (within the same hold of the lock), and "创建房间失败" is logged when that
  // fails.
  void UpdateLastCheckInTime(const std::string& RoomNo, DateTime LastCheckInTime);
  // The start of the key set of `stay` as a copy takes it, at `now`: the stay of the
  // same reservation; without one, the one stay whose arrival day (when named) and
  // departure day are the request's; when none or several fit, the key set in use in
  // the room now (the newest start not after `now`, T_Room's included), said in Note.
  // Nothing when the database cannot be used.
  std::optional<TStayStart> FindStayStart(const TRoomStay& stay, DateTime now);
  // Stores `start` as the start of `stay`'s key set once its card was written: the
  // stay's earlier start is replaced; a start not after `now` is the key set in use in
  // the room now, so it becomes the room's T_Room time and the other stays in the room
  // now are dropped (their cards are shut out); stays that have ended are dropped.
  // One transaction; false (logged) when it failed, and then nothing changed.
  bool KeepStayStart(const TRoomStay& stay, DateTime start, DateTime now);
  // The card number of the newest issue record by operating time (of several in one
  // second, the highest); nothing when there is none, it is no number, or the query
  // failed.
  std::optional<std::int64_t> NewestIssuedCardNo();
  // Inserts one T_IssueCardRecord row.
  // False (logged) when it failed.
  bool AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                          const std::string& RoomNo, std::int32_t CardType,
                          DateTime LastCheckInTime, DateTime CheckInTime, DateTime CheckOutTime,
                          bool IsCopy, const std::string& GuestName, DateTime OpratingTime);
  // The newest T_IssueCardRecord row of the card number `CardNo`; std::nullopt for none
  // or a failed query.
  std::optional<TIssuedCard> FindIssuedCard(const std::string& CardNo);

 private:
  TRunStatus* status_ = nullptr;
  // The open session; opens it first when it is closed (and adds the tables that an
  // older database lacks). Throws on failure.
  soci::session& Session();
  // Logs the error of a failed operation as one line, and drops a session whose
  // connection was lost so that the next operation opens a new one.
  void Fail(const std::exception& error);

  std::string connectionString_;
  std::unique_ptr<soci::session> session_;
  // Whether the session has the stays' table (a database user may lack the right to
  // add it to an older database).
  bool stays_ = false;
  std::recursive_mutex lock_;
};

// The connection string for a run folder: [Database] Connection in Option.ini, or
// the SQLite file Client.db in `folder`.
std::string DatabaseConnectionFor(const std::filesystem::path& folder,
                                  const std::filesystem::path& optionIni);

// The process-wide database manager; owned by the start-up code.
extern TDoorlockRecordManager* DoorlockRecordManager;
