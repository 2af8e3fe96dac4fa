#include "database/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>

#include <ctime>
#include <stdexcept>

#include "config/LogFileUnit.h"
#include "database/DatabaseSession.h"
#include "platform/AsciiText.h"
#include "platform/IniFile.h"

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

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::string connectionString)
    : connectionString_(std::move(connectionString)) {}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

soci::session& TDoorlockRecordManager::Session() {
  if (!session_)
    session_ = OpenDatabaseSession(connectionString_);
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

std::optional<DateTime> TDoorlockRecordManager::KeepRoomStart(const std::string& RoomNo,
                                                              DateTime start, bool copy) {
  std::lock_guard guard(lock_);
  bool added = false;
  try {
    soci::session& session = Session();
    soci::transaction transaction(session);
    std::tm stored{};
    soci::indicator indicator = soci::i_null;
    soci::statement select = (session.prepare << "select LastCheckInTime from T_Room"
                                                 " where RoomNo=:RoomNo",
                              soci::use(RoomNo, "RoomNo"), soci::into(stored, indicator));
    const bool found = select.execute(true);
    if (copy && found && indicator == soci::i_ok) {
      transaction.commit();
      return FromTm(stored);
    }
    const std::tm time = ToTm(start);
    if (found) {
      soci::statement update =
          (session.prepare << "update T_Room set LastCheckInTime=:LastCheckInTime"
                              " where RoomNo=:RoomNo",
           soci::use(time, "LastCheckInTime"), soci::use(RoomNo, "RoomNo"));
      update.execute(true);
    } else {
      soci::statement insert = (session.prepare << "insert into T_Room(RoomNo, LastCheckInTime)"
                                                   " Values(:RoomNo, :LastCheckInTime)",
                                soci::use(RoomNo, "RoomNo"), soci::use(time, "LastCheckInTime"));
      insert.execute(true);
      added = true;
    }
    transaction.commit();
  } catch (const std::exception& error) {
    Fail(error);
    return std::nullopt;
  }
  if (added)
    Log("新建房间" + RoomNo);
  return start;
}

void TDoorlockRecordManager::AddIssueCardRecord(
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
  }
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
