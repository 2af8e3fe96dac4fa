#include "database/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>

#include <charconv>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "config/LogFileUnit.h"
#include "database/DatabaseSession.h"
#include "platform/AsciiText.h"
#include "platform/IniFile.h"
#include "status/RunStatus.h"

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

// SOCI passes a std::tm to both engines as the text "yyyy-mm-dd hh:mm:ss" and reads
// one back from that text; only the date and time fields are used.
std::tm ToTm(DateTime value) {
  const DateTimeParts parts = SplitDateTime(value);
  std::tm tm{};
  tm.tm_year = parts.year - 1900;
  tm.tm_mon = parts.month - 1;
  tm.tm_mday = parts.day;
  tm.tm_hour = parts.hour;
  tm.tm_min = parts.minute;
  tm.tm_sec = parts.second;
  tm.tm_isdst = -1;
  return tm;
}

DateTime FromTm(const std::tm& tm) {
  const std::optional<DateTime> value =
      MakeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (!value)
    throw std::runtime_error("LastCheckInTime holds no valid date and time");
  return *value;
}

// A database message on one log line: line breaks and tabs become single blanks.
std::string OneLine(std::string_view text) {
  std::string line;
  bool blank = false;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      blank = !line.empty();
      continue;
    }
    if (blank)
      line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

std::string MessageOf(const std::exception& error) {
  // The database's own message, without SOCI's added context (the statement text).
  if (const auto* soci = dynamic_cast<const soci::soci_error*>(&error))
    return soci->get_error_message();
  return error.what();
}

// The table of the stays' starts, as db/schema.sql makes it.
constexpr const char* kCreateRoomStay =
    "create table if not exists T_RoomStay (RoomNo text, StayKey text, RegisterId text,"
    " ArrivalDay timestamp, CheckOutTime timestamp, StartTime timestamp)";

DateTime DayOf(DateTime value) {
  return std::chrono::floor<std::chrono::days>(value);
}

// What tells a stay from the room's others: its reservation, else its arrival and
// departure days.
std::string StayKeyOf(const TRoomStay& stay, DateTime now) {
  if (!stay.RegisterId.empty())
    return "G#" + stay.RegisterId;
  return "D" + FormatYyyymmdd(stay.ArrivalDay.value_or(DayOf(now))) + "-" +
         FormatYyyymmdd(stay.CheckOutTime);
}

struct TStayRow {
  std::string RegisterId;
  DateTime ArrivalDay;
  DateTime CheckOutTime;
  DateTime StartTime;
};

std::vector<TStayRow> StaysOf(soci::session& session, const std::string& room) {
  std::vector<TStayRow> stays;
  std::string registerId;
  std::tm arrival{}, checkOut{}, start{};
  soci::indicator registerIndicator = soci::i_null, arrivalIndicator = soci::i_null,
                  checkOutIndicator = soci::i_null, startIndicator = soci::i_null;
  soci::statement select =
      (session.prepare << "select RegisterId, ArrivalDay, CheckOutTime, StartTime"
                          " from T_RoomStay where RoomNo=:RoomNo",
       soci::use(room, "RoomNo"), soci::into(registerId, registerIndicator),
       soci::into(arrival, arrivalIndicator), soci::into(checkOut, checkOutIndicator),
       soci::into(start, startIndicator));
  select.execute();
  while (select.fetch()) {
    if (arrivalIndicator != soci::i_ok || checkOutIndicator != soci::i_ok ||
        startIndicator != soci::i_ok)
      continue;
    stays.push_back({registerIndicator == soci::i_ok ? registerId : "", FromTm(arrival),
                     FromTm(checkOut), FromTm(start)});
  }
  return stays;
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::string connectionString)
    : connectionString_(std::move(connectionString)) {}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

soci::session& TDoorlockRecordManager::Session() {
  if (!session_) {
    std::unique_ptr<soci::session> session = OpenDatabaseSession(connectionString_);
    // A database made before the stays were kept gets their table; the statement is
    // the same on both engines and does nothing where the table is there. A database
    // user without the right to create it still gets the other tables' operations.
    try {
      *session << kCreateRoomStay;
      stays_ = true;
    } catch (const std::exception& error) {
      stays_ = false;
      Log("无法建立住店记录表T_RoomStay: " + OneLine(MessageOf(error)));
    }
    session_ = std::move(session);
  }
  return *session_;
}

void TDoorlockRecordManager::Fail(const std::exception& error) {
  Log(OneLine(MessageOf(error)));
  if (session_ && !session_->is_connected())
    session_.reset();
  if (status_ != nullptr)
    status_->DatabaseOpened(session_ != nullptr, OneLine(MessageOf(error)));
}

void TDoorlockRecordManager::Open() {
  std::lock_guard guard(lock_);
  session_.reset();
  try {
    Session();
    if (status_ != nullptr)
      status_->DatabaseOpened(true, "");
  } catch (const std::exception& error) {
    Fail(error);
  }
}

std::optional<DateTime> TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
  std::lock_guard guard(lock_);
  try {
    std::tm value{};
    soci::indicator indicator = soci::i_null;
    soci::statement query = (Session().prepare << "select LastCheckInTime from T_Room"
                                                  " where RoomNo=:RoomNo",
                             soci::use(RoomNo, "RoomNo"), soci::into(value, indicator));
    if (!query.execute(true) || indicator != soci::i_ok)
      return std::nullopt;
    return FromTm(value);
  } catch (const std::exception& error) {
    Fail(error);
    return std::nullopt;
  }
}

bool TDoorlockRecordManager::AddRoom(const std::string& RoomNo, DateTime LastCheckInTime) {
  std::lock_guard guard(lock_);
  try {
    const std::tm time = ToTm(LastCheckInTime);
    soci::statement query = (Session().prepare << "insert into T_Room(RoomNo, LastCheckInTime)"
                                                  " Values(:RoomNo, :LastCheckInTime)",
                             soci::use(RoomNo, "RoomNo"), soci::use(time, "LastCheckInTime"));
    query.execute(true);
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
  Log("新建房间" + RoomNo);
  return true;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo,
                                                   DateTime LastCheckInTime) {
  std::lock_guard guard(lock_);
  long long changed = 0;
  try {
    const std::tm time = ToTm(LastCheckInTime);
    soci::statement query =
        (Session().prepare << "update T_Room set LastCheckInTime=:LastCheckInTime"
                              " where RoomNo=:RoomNo",
         soci::use(time, "LastCheckInTime"), soci::use(RoomNo, "RoomNo"));
    query.execute(true);
    changed = query.get_affected_rows();
  } catch (const std::exception& error) {
    Fail(error);
    return;
  }
  if (changed == 0 && !AddRoom(RoomNo, LastCheckInTime))
    Log("创建房间失败");
}

std::optional<TStayStart> TDoorlockRecordManager::FindStayStart(const TRoomStay& stay,
                                                                DateTime now) {
  std::lock_guard guard(lock_);
  try {
    soci::session& session = Session();
    // Without the stays' table a copy finds the room's key set in use now, as before it.
    const std::vector<TStayRow> stays =
        stays_ ? StaysOf(session, stay.RoomNo) : std::vector<TStayRow>{};
    if (!stay.RegisterId.empty())
      for (const TStayRow& row : stays)
        if (row.RegisterId == stay.RegisterId)
          return TStayStart{row.StartTime, ""};
    std::vector<const TStayRow*> fitting;
    for (const TStayRow& row : stays) {
      // Another reservation's stay is never this one, whatever its dates.
      if (!stay.RegisterId.empty() && !row.RegisterId.empty())
        continue;
      if (DayOf(row.CheckOutTime) != DayOf(stay.CheckOutTime))
        continue;
      if (stay.ArrivalDay && DayOf(row.ArrivalDay) != DayOf(*stay.ArrivalDay))
        continue;
      fitting.push_back(&row);
    }
    if (fitting.size() == 1)
      return TStayStart{fitting.front()->StartTime, ""};

    // The key set in use in the room now: the newest start that has begun.
    std::optional<DateTime> current;
    for (const TStayRow& row : stays)
      if (row.StartTime <= now && (!current || row.StartTime > *current))
        current = row.StartTime;
    if (const std::optional<DateTime> room = GetLastCheckInTime(stay.RoomNo);
        room && *room <= now && (!current || *room > *current))
      current = room;
    if (!current)
      return TStayStart{};
    return TStayStart{current, fitting.empty() ? "没有符合的住店记录, 取当前住客的开始时间"
                                               : std::to_string(fitting.size()) +
                                                     "个住店记录符合, 取当前住客的开始时间"};
  } catch (const std::exception& error) {
    Fail(error);
    return std::nullopt;
  }
}

bool TDoorlockRecordManager::KeepStayStart(const TRoomStay& stay, DateTime start, DateTime now) {
  std::lock_guard guard(lock_);
  bool added = false;
  try {
    soci::session& session = Session();
    soci::transaction transaction(session);
    const std::tm nowTm = ToTm(now), startTm = ToTm(start);
    const bool begun = start <= now;
    if (stays_) {
      // The stay's earlier start goes, and so do stays that have ended and, for a key
      // set that has begun, the room's other begun ones: their cards are shut out.
      const std::string key = StayKeyOf(stay, now);
      session << "delete from T_RoomStay where RoomNo=:RoomNo and"
                 " (StayKey=:StayKey or CheckOutTime<:Now or (:Begun=1 and StartTime<=:Now))",
          soci::use(stay.RoomNo, "RoomNo"), soci::use(key, "StayKey"), soci::use(nowTm, "Now"),
          soci::use(begun ? 1 : 0, "Begun");
      const std::tm arrival = ToTm(stay.ArrivalDay.value_or(DayOf(now)));
      const std::tm checkOut = ToTm(stay.CheckOutTime);
      session << "insert into T_RoomStay(RoomNo, StayKey, RegisterId, ArrivalDay, CheckOutTime,"
                 " StartTime) Values(:RoomNo, :StayKey, :RegisterId, :ArrivalDay, :CheckOutTime,"
                 " :StartTime)",
          soci::use(stay.RoomNo, "RoomNo"), soci::use(key, "StayKey"),
          soci::use(stay.RegisterId, "RegisterId"), soci::use(arrival, "ArrivalDay"),
          soci::use(checkOut, "CheckOutTime"), soci::use(startTm, "StartTime");
    }
    if (begun) {
      // The key set in use in the room now, as the door-lock requests read it.
      soci::statement update =
          (session.prepare << "update T_Room set LastCheckInTime=:LastCheckInTime"
                              " where RoomNo=:RoomNo",
           soci::use(startTm, "LastCheckInTime"), soci::use(stay.RoomNo, "RoomNo"));
      update.execute(true);
      if (update.get_affected_rows() == 0) {
        session << "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)",
            soci::use(stay.RoomNo, "RoomNo"), soci::use(startTm, "LastCheckInTime");
        added = true;
      }
    }
    transaction.commit();
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
  if (added)
    Log("新建房间" + stay.RoomNo);
  return true;
}

std::optional<std::int64_t> TDoorlockRecordManager::NewestIssuedCardNo() {
  std::lock_guard guard(lock_);
  try {
    // Cards issued within one second share their time: the highest number of them.
    std::optional<std::int64_t> newest;
    std::string cardNo;
    soci::indicator indicator = soci::i_null;
    soci::statement query =
        (Session().prepare << "select CardNo from T_IssueCardRecord where OpratingTime ="
                              " (select max(OpratingTime) from T_IssueCardRecord)",
         soci::into(cardNo, indicator));
    query.execute();
    while (query.fetch()) {
      std::int64_t number = 0;
      const char* end = cardNo.data() + cardNo.size();
      if (indicator == soci::i_ok && std::from_chars(cardNo.data(), end, number).ptr == end &&
          !cardNo.empty() && (!newest || number > *newest))
        newest = number;
    }
    return newest;
  } catch (const std::exception& error) {
    Fail(error);
    return std::nullopt;
  }
}

bool TDoorlockRecordManager::AddIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    std::int32_t CardType, DateTime LastCheckInTime, DateTime CheckInTime, DateTime CheckOutTime,
    bool IsCopy, const std::string& GuestName, DateTime OpratingTime) {
  std::lock_guard guard(lock_);
  try {
    const int cardType = CardType;
    const std::tm lastCheckIn = ToTm(LastCheckInTime);
    const std::tm checkIn = ToTm(CheckInTime);
    const std::tm checkOut = ToTm(CheckOutTime);
    const int isCopy = IsCopy ? 1 : 0;  // SOCI has no Boolean; both engines take 1 and 0
    const std::tm operating = ToTm(OpratingTime);
    soci::statement query =
        (Session().prepare << "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, "
                              "CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, "
                              "GuestName, OpratingTime)\n"
                              " Values(:RegisterId, :CardNo, :RoomNo, :CardType, "
                              ":LastCheckInTime, :CheckInTime, :CheckOutTime, :IsCopy, "
                              ":GuestName, :OpratingTime)",
         soci::use(RegisterId, "RegisterId"), soci::use(CardNo, "CardNo"),
         soci::use(RoomNo, "RoomNo"), soci::use(cardType, "CardType"),
         soci::use(lastCheckIn, "LastCheckInTime"), soci::use(checkIn, "CheckInTime"),
         soci::use(checkOut, "CheckOutTime"), soci::use(isCopy, "IsCopy"),
         soci::use(GuestName, "GuestName"), soci::use(operating, "OpratingTime"));
    query.execute(true);
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
  return true;
}

std::optional<TIssuedCard> TDoorlockRecordManager::FindIssuedCard(const std::string& CardNo) {
  std::lock_guard guard(lock_);
  try {
    TIssuedCard card;
    std::tm checkOut{};
    soci::indicator registerIndicator = soci::i_null, roomIndicator = soci::i_null,
                    guestIndicator = soci::i_null, checkOutIndicator = soci::i_null;
    soci::statement query =
        (Session().prepare << "select RegisterId, RoomNo, GuestName, CheckOutTime"
                              " from T_IssueCardRecord where CardNo=:CardNo"
                              " order by OpratingTime desc limit 1",
         soci::use(CardNo, "CardNo"), soci::into(card.RegisterId, registerIndicator),
         soci::into(card.RoomNo, roomIndicator), soci::into(card.GuestName, guestIndicator),
         soci::into(checkOut, checkOutIndicator));
    if (!query.execute(true) || roomIndicator != soci::i_ok || checkOutIndicator != soci::i_ok)
      return std::nullopt;
    if (registerIndicator != soci::i_ok)
      card.RegisterId.clear();
    if (guestIndicator != soci::i_ok)
      card.GuestName.clear();
    card.CheckOutTime = FromTm(checkOut);
    return card;
  } catch (const std::exception& error) {
    Fail(error);
    return std::nullopt;
  }
}

std::string DatabaseConnectionFor(const std::filesystem::path& folder,
                                  const std::filesystem::path& optionIni) {
  const std::string connection(Trim(IniFile(optionIni).ReadString("Database", "Connection", "")));
  if (!connection.empty())
    return connection;
  return SqliteConnectionString(folder / "Client.db");
}
