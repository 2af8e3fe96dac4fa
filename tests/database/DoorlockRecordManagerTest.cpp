/*
 * Runs TDoorlockRecordManager against real databases and checks what it returns, what it leaves in
 * the tables and what it logs. The fixture makes a fresh database for each test and engine and
 * opens the manager on it; the tests prepare and read rows through a connection of their own,
 * db_->Sql(), so the manager is not its own witness. Database failures show as return values and
 * log entries rather than exceptions, which is why many tests compare the log as well. The tests
 * outside the fixture cover a lost PostgreSQL connection, a locked SQLite file and the choice and
 * refusal of connection strings.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "database/DatabaseSession.h"
#include "database/DoorlockRecordManagerUnit.h"
#include "support/BuildFiles.h"
#include "support/RunFolder.h"
#include "support/TestDatabase.h"

namespace {

// MakeDateTime gives an optional that is dereferenced unchecked, so pass only dates and times that
// exist.
DateTime At(int year, int month, int day, int hour, int minute, int second) {
  return *MakeDateTime(year, month, day, hour, minute, second);
}

// Gives a missing time a text of its own, so that "no time" and a time are compared by the same
// EXPECT_EQ and a failure prints readably.
std::string Shown(const std::optional<DateTime>& value) {
  return value ? FormatDateTime(*value) : "none";
}

// The count starts at -1, which no count(*) yields, so a query that filled in nothing cannot pass
// for zero rows.
long long Count(soci::session& sql, const std::string& query) {
  long long count = -1;
  sql << query, soci::into(count);
  return count;
}

// Reads one column of text per row, so a query has to cast other types itself. The order is the
// query's: where the rows differ, it needs an "order by" for a stable comparison.
std::vector<std::string> Texts(soci::session& sql, const std::string& query) {
  std::vector<std::string> texts;
  soci::rowset<std::string> rows = (sql.prepare << query);
  for (const std::string& text : rows)
    texts.push_back(text);
  return texts;
}

// The same cases run against SQLite and PostgreSQL, each on a fresh database with the
// tables of db/schema.sql, with the log in a temporary run folder.
class DoorlockRecordManagerTest : public ::testing::TestWithParam<DatabaseEngine> {
 protected:
  // A skip here returns before db_ and manager_ are made, and GoogleTest then leaves out the test
  // body, so the null pointers are not used.
  void SetUp() override {
    if (const std::string why = TestDatabase::Unavailable(GetParam()); !why.empty())
      GTEST_SKIP() << why;
    db_ = std::make_unique<TestDatabase>(GetParam());
    manager_ = std::make_unique<TDoorlockRecordManager>(db_->ConnectionString());
    manager_->Open();
  }

  // Lets the database turn the stored time into text. A shift that the manager made on writing and
  // undid on reading would go unseen in GetLastCheckInTime but shows here. The room needs a row
  // with a time: without a row the text stays empty.
  std::string TimeOf(const std::string& room) {
    std::string text;
    db_->Sql() << "select cast(LastCheckInTime as text) from T_Room where RoomNo = :r",
        soci::use(room, "r"), soci::into(text);
    return text;
  }

  // Members are destroyed in reverse order: the manager goes before the database it is connected
  // to, and both go before the folder that takes the log.
  RunFolder run_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<TDoorlockRecordManager> manager_;
};

TEST_P(DoorlockRecordManagerTest, NoRowOrAnEmptyTimeGivesNone) {
  // Room 102 has a row without a time, room 101 has no row. Neither is an error, so the log has to
  // stay empty too.
  db_->Sql() << "insert into T_Room(RoomNo, LastCheckInTime) values('102', null)";
  EXPECT_EQ(Shown(manager_->GetLastCheckInTime("101")), "none");
  EXPECT_EQ(Shown(manager_->GetLastCheckInTime("102")), "none");
  EXPECT_TRUE(run_.LogEntries().empty()) << run_.LogText();
}

// The names hold a quote, a whole SQL statement and Chinese text. If a name became part of the
// statement's text, the insert would fail or the table would lose its rows, and the lookups in the
// second loop would show it. The time in 2038 is one second past what a signed 32-bit count of
// seconds since 1970 can hold, 03:14:07.
TEST_P(DoorlockRecordManagerTest, KeysAreStoredAndFoundAsTheyAreAndTimesToTheSecond) {
  const struct {
    std::string room;
    DateTime time;
  } rooms[] = {
      {"A'1", At(2008, 5, 1, 14, 30, 5)},
      {"A", At(1999, 12, 31, 23, 59, 59)},
      {"0102'; delete from T_Room; --", At(2038, 1, 19, 3, 14, 8)},
      {"大堂", At(2000, 2, 29, 0, 0, 0)},
  };
  std::vector<std::string> expectedLog;
  for (const auto& room : rooms) {
    EXPECT_TRUE(manager_->AddRoom(room.room, room.time)) << room.room;
    expectedLog.push_back("新建房间" + room.room);
  }
  for (const auto& room : rooms) {
    EXPECT_EQ(Shown(manager_->GetLastCheckInTime(room.room)), FormatDateTime(room.time))
        << room.room;
    // Both engines keep the wall-clock value itself: no time-zone shift, no fraction.
    EXPECT_EQ(TimeOf(room.room), FormatDateTime(room.time)) << room.room;
  }
  // "A'" is longer than the stored "A" and shorter than "A'1": a lookup has to match the whole
  // name, not a part of it.
  EXPECT_EQ(Shown(manager_->GetLastCheckInTime("A'")), "none");
  EXPECT_EQ(run_.LogEntries(), expectedLog);
}

TEST_P(DoorlockRecordManagerTest, UpdateAddsAnUnknownRoomOnceThenChangesItsRows) {
  const DateTime first = At(2008, 5, 1, 14, 0, 0), second = At(2008, 5, 3, 12, 0, 1);
  // No row is there to update, so the manager inserts one and logs it. The second update below
  // finds the row, hence no further entry and still one row.
  manager_->UpdateLastCheckInTime("201", first);
  EXPECT_EQ(run_.LogEntries(), std::vector<std::string>{"新建房间201"});
  EXPECT_EQ(Shown(manager_->GetLastCheckInTime("201")), FormatDateTime(first));

  manager_->UpdateLastCheckInTime("201", second);
  EXPECT_EQ(Count(db_->Sql(), "select count(*) from T_Room"), 1);
  EXPECT_EQ(Shown(manager_->GetLastCheckInTime("201")), FormatDateTime(second));

  // Every row of a room changes together.
  db_->Sql() << "insert into T_Room(RoomNo, LastCheckInTime) values('301', null)";
  // The table accepts a room number twice. The update below has to reach both rows and must not
  // take them for an unknown room: 201 once and 301 twice make the 3 rows counted at the end.
  db_->Sql() << "insert into T_Room(RoomNo, LastCheckInTime) values('301', null)";
  manager_->UpdateLastCheckInTime("301", second);
  EXPECT_EQ(Texts(db_->Sql(),
                  "select cast(LastCheckInTime as text) from T_Room"
                  " where RoomNo = '301'"),
            std::vector<std::string>(2, FormatDateTime(second)));
  EXPECT_EQ(Count(db_->Sql(), "select count(*) from T_Room"), 3);
  EXPECT_EQ(run_.LogEntries(), std::vector<std::string>{"新建房间201"});
}

TEST_P(DoorlockRecordManagerTest, AFailedFallbackInsertLogsItsErrorAndCreateRoomFailed) {
  // A table that takes every room but X9: the update finds no row, the insert fails.
  db_->Sql() << "drop table T_Room";
  db_->Sql() << "create table T_Room (RoomNo text check (RoomNo <> 'X9'), "
                "LastCheckInTime timestamp)";
  // Two entries are expected in this order: the database's own error for the insert, then the
  // fixed text that the room could not be created. The error's wording differs between the
  // engines, so only its form is checked; PostgreSQL may spread one over several lines, and the
  // log must hold it as one.
  manager_->UpdateLastCheckInTime("X9", At(2008, 5, 1, 14, 0, 0));
  const auto entries = run_.LogEntries();
  ASSERT_EQ(entries.size(), 2u) << run_.LogText();
  EXPECT_FALSE(entries[0].empty());
  EXPECT_EQ(entries[0].find('\n'), std::string::npos) << "one line";
  EXPECT_FALSE(entries[0].starts_with("新建房间"));
  EXPECT_EQ(entries[1], "创建房间失败");
  EXPECT_EQ(Count(db_->Sql(), "select count(*) from T_Room"), 0);

  // Called directly, the insert reports its failure as false. The update of Y1 then shows that the
  // connection still works: had the failed statement left a PostgreSQL transaction open, every
  // later statement in it would be refused.
  EXPECT_FALSE(manager_->AddRoom("X9", At(2008, 5, 1, 14, 0, 0)));
  manager_->UpdateLastCheckInTime("Y1", At(2008, 5, 1, 14, 0, 0));
  EXPECT_EQ(run_.LogEntries().back(), "新建房间Y1");
}

TEST_P(DoorlockRecordManagerTest, AnIssueRecordCarriesEveryColumn) {
  // The four times all differ, so two columns swapped in the insert would show in the text read
  // back.
  manager_->AddIssueCardRecord("R-001", "1048573", "A'1", 1, At(2008, 5, 1, 14, 30, 0),
                               At(2008, 5, 1, 14, 25, 0), At(2008, 5, 3, 12, 5, 0), true,
                               "张三 O'Neil", At(2008, 5, 2, 9, 15, 59));
  // Here the register id is empty and has to be stored as an empty text, not as NULL. CardNo sorts
  // this record first, "0" before "1048573", so it leads the expected rows although it was written
  // second.
  manager_->AddIssueCardRecord("", "0", "0102", 1, At(2009, 1, 1, 0, 0, 0), At(2009, 1, 1, 0, 0, 0),
                               At(2009, 1, 2, 12, 0, 0), false, "Test", At(2009, 1, 1, 0, 0, 1));
  EXPECT_TRUE(run_.LogEntries().empty()) << run_.LogText();
  // NULL in any column makes the whole text NULL, which the rowset refuses.
  const std::vector<std::string> rows =
      Texts(db_->Sql(),
            "select RegisterId || '|' || CardNo || '|' || RoomNo || '|' || cast(CardType as text)"
            " || '|' || cast(LastCheckInTime as text) || '|' || cast(CheckInTime as text)"
            " || '|' || cast(CheckOutTime as text) || '|' || cast(cast(IsCopy as integer) as text)"
            " || '|' || GuestName || '|' || cast(OpratingTime as text)"
            " from T_IssueCardRecord order by CardNo");
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "|0|0102|1|2009-01-01 00:00:00|2009-01-01 00:00:00|2009-01-02 12:00:00|0|"
                      "Test|2009-01-01 00:00:01",
                      "R-001|1048573|A'1|1|2008-05-01 14:30:00|2008-05-01 14:25:00|"
                      "2008-05-03 12:05:00|1|张三 O'Neil|2008-05-02 09:15:59",
                  }));
}

TEST_P(DoorlockRecordManagerTest, AMissingDatabaseFailsEachOperationUntilItAppears) {
  // Gives a connection string for a database that is not there yet; Create() makes it further
  // down.
  TestDatabase missing(GetParam(), /*create=*/false);
  TDoorlockRecordManager manager(missing.ConnectionString());
  const DateTime time = At(2008, 5, 1, 14, 0, 0);
  EXPECT_NO_THROW({
    manager.Open();
    EXPECT_EQ(Shown(manager.GetLastCheckInTime("101")), "none");
    EXPECT_FALSE(manager.AddRoom("101", time));
    manager.UpdateLastCheckInTime("101", time);
    manager.AddIssueCardRecord("R", "1", "101", 1, time, time, time, false, "Test", time);
  });
  const auto entries = run_.LogEntries();
  // The update counts once: when the update itself fails, the manager must not go on to the
  // insert, which would add a second error and the "could not create" text excluded below.
  ASSERT_EQ(entries.size(), 5u) << run_.LogText();  // one per operation, Open included
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry.empty());
    EXPECT_EQ(entry.find('\n'), std::string::npos) << entry;
    EXPECT_NE(entry, "创建房间失败");
    EXPECT_FALSE(entry.starts_with("新建房间")) << entry;
  }
  // SQLite by default creates a missing file when it opens one. An empty Client.db made that way
  // would hide a wrong path and stand where the real file belongs.
  if (GetParam() == DatabaseEngine::SQLite) {
    EXPECT_FALSE(std::filesystem::exists(missing.File())) << "the open created the file";
    EXPECT_TRUE(std::filesystem::is_empty(missing.File().parent_path()));
  }

  // The next operation opens the connection again.
  missing.Create();
  // No new Open is called. The update adds the room and logs it, the lookup logs nothing, so the 5
  // entries become 6.
  manager.UpdateLastCheckInTime("101", time);
  EXPECT_EQ(run_.LogEntries().back(), "新建房间101");
  EXPECT_EQ(Shown(manager.GetLastCheckInTime("101")), FormatDateTime(time));
  EXPECT_EQ(run_.LogEntries().size(), 6u) << run_.LogText();
}

TEST_P(DoorlockRecordManagerTest, ManyThreadsAtOnceRunOneOperationAtATime) {
  constexpr int kThreads = 8, kRounds = 12;
  const DateTime base = At(2008, 5, 1, 0, 0, 0);
  // Holds each thread until all 8 have arrived, so that they meet in the first rounds instead of
  // running one after another.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        const std::string room = "T" + std::to_string(t) + "-" + std::to_string(i);
        // Differs for every pair of thread and round, as i stays below 100: thread 3 in round 5
        // gets 305 minutes. A time read back from another thread's row would therefore be noticed.
        const DateTime time = IncMinute(base, t * 100 + i);
        // All threads update the same new room in each round: the update and the insert
        // it falls back on run in one hold of the lock, so only one of them adds it.
        manager_->UpdateLastCheckInTime("S" + std::to_string(i), time);
        // This room belongs to one thread, so the time read back below must be the one just
        // written. The last time of a shared "S" room depends on the order of the threads and is
        // not checked.
        manager_->UpdateLastCheckInTime(room, time);
        manager_->AddIssueCardRecord("R" + room, std::to_string(i), room, 1, time, time, time,
                                     i % 2 == 0, "Guest " + room, time);
        // An empty optional is unequal to any time, so a failed lookup is reported here as well.
        if (manager_->GetLastCheckInTime(room) != time)
          ADD_FAILURE() << room;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();

  // 8 threads with 12 rooms each plus 12 shared rooms make 108. The same number of distinct names
  // below shows that no shared room was added twice.
  EXPECT_EQ(Count(db_->Sql(), "select count(*) from T_Room"), kThreads * kRounds + kRounds);
  EXPECT_EQ(Count(db_->Sql(), "select count(distinct RoomNo) from T_Room"),
            kThreads * kRounds + kRounds);
  // Register id and guest name both contain the room, so a record that mixed the values of two
  // calls would drop out of this count while the plain count below still had it.
  EXPECT_EQ(Count(db_->Sql(),
                  "select count(*) from T_IssueCardRecord"
                  " where GuestName = 'Guest ' || RoomNo and RegisterId = 'R' || RoomNo"),
            kThreads * kRounds);
  EXPECT_EQ(Count(db_->Sql(), "select count(*) from T_IssueCardRecord"), kThreads * kRounds);
  const auto entries = run_.LogEntries();
  // One entry for each of the 108 new rooms and none for anything else: a failed operation would
  // have added its error.
  EXPECT_EQ(entries.size(), std::size_t(kThreads * kRounds + kRounds));
  for (const auto& entry : entries)
    EXPECT_TRUE(entry.starts_with("新建房间")) << entry;
}

// A room's stays each keep the start of their own key set: the guest in the room now and
// guests whose cards were cut ahead, told apart by reservation or by their days.
TEST_P(DoorlockRecordManagerTest, EachStayKeepsItsOwnStartAndACopyFindsItsOwn) {
  // The present is passed to the manager as an argument, so which stays have begun or ended does
  // not depend on the day the test runs.
  const DateTime now = At(2030, 3, 10, 15, 0, 0);
  const auto stay = [](std::string reservation, std::optional<DateTime> arrival,
                       DateTime checkOut) {
    return TRoomStay{"101", std::move(reservation), arrival, checkOut};
  };
  // One start lies before now and two lie after it. That is what separates the key set in use from
  // those cut ahead.
  const DateTime inRoom = At(2030, 3, 10, 14, 55, 0), ahead = At(2030, 3, 11, 14, 0, 0),
                 group = At(2030, 3, 12, 14, 0, 0);
  // The guest in the room now, one arriving tomorrow, a reservation arriving after.
  ASSERT_TRUE(
      manager_->KeepStayStart(stay("", std::nullopt, At(2030, 3, 11, 12, 0, 0)), inRoom, now));
  ASSERT_TRUE(manager_->KeepStayStart(stay("", At(2030, 3, 11, 0, 0, 0), At(2030, 3, 13, 12, 0, 0)),
                                      ahead, now));
  ASSERT_TRUE(manager_->KeepStayStart(
      stay("R9", At(2030, 3, 12, 0, 0, 0), At(2030, 3, 13, 12, 0, 0)), group, now));
  // Only the key set in use now is the room's start for the door-lock requests.
  EXPECT_EQ(Shown(manager_->GetLastCheckInTime("101")), FormatDateTime(inRoom));

  struct Case {
    const char* what;
    TRoomStay copy;
    std::optional<DateTime> start;
    bool noted;  // the stay could not be told: the key set in use now, said so
  };
  // Departures are matched by day: 10:00 on March 11 finds the stay that ends at 12:00. Two stays
  // end on March 13. With the arrival on March 11 the copy belongs to the one cut ahead; with
  // reservation R8 the stay of R9 is ruled out and the same one remains; with neither, both fit,
  // so the start in use now is given with a note. March 25 fits no stay and ends the same way.
  const Case cases[] = {
      {"departure of the guest in the room", stay("", std::nullopt, At(2030, 3, 11, 10, 0, 0)),
       inRoom, false},
      {"arrival and departure of the guest cut ahead",
       stay("", At(2030, 3, 11, 0, 0, 0), At(2030, 3, 13, 12, 0, 0)), ahead, false},
      {"the reservation, whatever the dates", stay("R9", std::nullopt, At(2030, 3, 20, 12, 0, 0)),
       group, false},
      {"another reservation is never R9's", stay("R8", std::nullopt, At(2030, 3, 13, 12, 0, 0)),
       ahead, false},
      {"dates of two stays", stay("", std::nullopt, At(2030, 3, 13, 12, 0, 0)), inRoom, true},
      {"dates of none", stay("", std::nullopt, At(2030, 3, 25, 12, 0, 0)), inRoom, true},
      {"a room without stays", TRoomStay{"102", "", std::nullopt, At(2030, 3, 11, 12, 0, 0)},
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    // An empty result would mean that the lookup itself failed. A room with nothing stored still
    // gives a result, only without a Start, as room 102 shows.
    const std::optional<TStayStart> found = manager_->FindStayStart(c.copy, now);
    ASSERT_TRUE(found) << c.what << run_.LogText();
    EXPECT_EQ(Shown(found->Start), Shown(c.start)) << c.what;
    EXPECT_EQ(!found->Note.empty(), c.noted) << c.what << ": " << found->Note;
  }

  // A new key set for the room now shuts out the old one's cards; the stays cut ahead
  // stay as they were. Stays that have ended are dropped.
  const DateTime fresh = At(2030, 3, 10, 15, 0, 0);
  // Replaces the stay of the guest in the room instead of adding one. A copy asked for with the
  // old departure, March 11, then fits no stay and gets the new start, and the table still holds 3
  // rows. The start equals now and already counts as in use.
  ASSERT_TRUE(
      manager_->KeepStayStart(stay("", std::nullopt, At(2030, 3, 12, 12, 0, 0)), fresh, now));
  EXPECT_EQ(Shown(manager_->GetLastCheckInTime("101")), FormatDateTime(fresh));
  EXPECT_EQ(
      Shown(manager_->FindStayStart(stay("", std::nullopt, At(2030, 3, 11, 12, 0, 0)), now)->Start),
      FormatDateTime(fresh));
  EXPECT_EQ(Count(db_->Sql(), "select count(*) from T_RoomStay"), 3);
  // By March 14 the stays ending on March 12 and 13 are over and go. R9 would have ended on March
  // 13 too, but this call moves its departure to March 20, so it is the one row left.
  ASSERT_TRUE(manager_->KeepStayStart(stay("R9", std::nullopt, At(2030, 3, 20, 12, 0, 0)), group,
                                      At(2030, 3, 14, 9, 0, 0)));
  EXPECT_EQ(Count(db_->Sql(), "select count(*) from T_RoomStay"), 1);
}

// A database made before the stays were kept gets their table when it is opened; the
// newest issue record is the newest by its time, also after the counter wrapped.
TEST_P(DoorlockRecordManagerTest, AnOlderDatabaseGetsTheStaysAndTheNewestRecordIsByTime) {
  // Without any issue record there is no newest card number, and the result is empty rather than
  // 0.
  EXPECT_FALSE(manager_->NewestIssuedCardNo());
  db_->Sql() << "drop table T_RoomStay";
  TDoorlockRecordManager older(db_->ConnectionString());
  // Open has to create the dropped table, or KeepStayStart below would have nowhere to write.
  older.Open();
  const DateTime now = At(2030, 3, 10, 15, 0, 0);
  EXPECT_TRUE(older.KeepStayStart({"101", "", std::nullopt, At(2030, 3, 11, 12, 0, 0)}, now, now));
  EXPECT_EQ(Count(db_->Sql(), "select count(*) from T_RoomStay"), 1);

  // The higher number is written two minutes before now, the lower one a minute later. Taking the
  // largest CardNo would give 1048573; the time gives 2.
  older.AddIssueCardRecord("", "1048573", "101", 1, now, now, now, false, "a", IncMinute(now, -2));
  older.AddIssueCardRecord("", "2", "101", 1, now, now, now, false, "b", IncMinute(now, -1));
  EXPECT_EQ(older.NewestIssuedCardNo().value_or(-1), 2);
  // Keeping a stay that is in use now may also add the room and log that; both outcomes are
  // accepted, but no error is.
  EXPECT_TRUE(run_.LogEntries().empty() ||
              run_.LogEntries() == std::vector<std::string>{"新建房间101"})
      << run_.LogText();
}

// The engine's name becomes the end of each test's name, which GoogleTest allows to hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, DoorlockRecordManagerTest,
                         ::testing::Values(DatabaseEngine::SQLite, DatabaseEngine::PostgreSQL),
                         [](const auto& engine) { return EngineName(engine.param); });

TEST(DoorlockRecordManager, ALostPostgresConnectionIsOpenedAgainByTheNextOperation) {
  if (const std::string why = TestDatabase::Unavailable(DatabaseEngine::PostgreSQL); !why.empty())
    GTEST_SKIP() << why;
  RunFolder run;
  TestDatabase db(DatabaseEngine::PostgreSQL);
  TDoorlockRecordManager manager(db.ConnectionString());
  const DateTime time = At(2008, 5, 1, 14, 0, 0);
  // Open was not called: the first operation makes the connection itself.
  manager.UpdateLastCheckInTime("101", time);
  ASSERT_EQ(run.LogEntries(), std::vector<std::string>{"新建房间101"});

  // As when the server restarts: the manager's connection ends under it.
  long long ended = 0;
  // Ends the other client connections to this database and waits up to 10 seconds for each to be
  // gone. The condition on pg_backend_pid() spares the connection that runs the query, so exactly
  // one, the manager's, must be counted.
  db.Sql() << "select count(*) from (select pg_terminate_backend(pid, 10000) as done"
              " from pg_stat_activity where datname = current_database()"
              " and backend_type = 'client backend' and pid <> pg_backend_pid()) as ended"
              " where done",
      soci::into(ended);
  ASSERT_EQ(ended, 1);

  // The manager learns of the loss only by using the connection, so this call fails and adds the
  // second log entry. The same call below connects again, finds the time and logs nothing.
  EXPECT_EQ(Shown(manager.GetLastCheckInTime("101")), "none");  // fails, and is logged
  EXPECT_EQ(run.LogEntries().size(), 2u) << run.LogText();
  EXPECT_EQ(Shown(manager.GetLastCheckInTime("101")), FormatDateTime(time));
  EXPECT_EQ(run.LogEntries().size(), 2u) << run.LogText();
}

// Another program that holds Client.db's lock for a moment is waited for: the card's
// record is written once the lock is free, not given up at once.
TEST(DoorlockRecordManager, ALockedSqliteDatabaseIsWaitedFor) {
  RunFolder run;
  TestDatabase db(DatabaseEngine::SQLite);
  TDoorlockRecordManager manager(db.ConnectionString());
  manager.Open();
  // Locks the file through the test's own connection. The manager has already opened its
  // connection, so what waits is the write below.
  db.Sql() << "begin exclusive";
  std::thread holder([&] {
    // The manager's wait has to outlast these 1.5 seconds for the record to be written.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    db.Sql() << "commit";
  });
  const DateTime time = At(2030, 3, 10, 15, 0, 0);
  const bool written =
      manager.AddIssueCardRecord("", "7", "101", 1, time, time, time, false, "a", time);
  // The thread uses the same session as the count below, so it has to be finished before that
  // query runs.
  holder.join();
  EXPECT_TRUE(written) << run.LogText();
  EXPECT_EQ(Count(db.Sql(), "select count(*) from T_IssueCardRecord"), 1);
}

TEST(DatabaseConnection, ComesFromOptionIniOrIsClientDbBesideTheProgram) {
  // A missing file, a missing key and a value that is empty or all blanks lead to the default. The
  // last case shows that section and key are found in any letter case and that blanks around "="
  // and enclosing quotes are dropped.
  const struct {
    const char* ini;
    const char* expected;  // nullptr: the SQLite file Client.db in the folder
  } cases[] = {
      {nullptr, nullptr},
      {"[SysOption]\r\nWriteLog=1\r\n", nullptr},
      {"[Database]\r\nConnection=\r\n", nullptr},
      {"[Database]\r\nConnection=   \r\n", nullptr},
      {"[Database]\r\nConnection=postgresql://host=10.0.0.5 dbname=doorlock user=hotel\r\n",
       "postgresql://host=10.0.0.5 dbname=doorlock user=hotel"},
      {"[database]\r\nCONNECTION = \"sqlite3://db=/data/Client.db\"\r\n",
       "sqlite3://db=/data/Client.db"},
  };
  for (const auto& c : cases) {
    // A new folder for each case: the first one writes no Option.ini and must not find that of
    // another.
    TempDir dir;
    if (c.ini != nullptr)
      WriteBytes(dir / "Option.ini", c.ini);
    const std::string expected =
        c.expected ? c.expected : SqliteConnectionString(dir / "Client.db");
    EXPECT_EQ(DatabaseConnectionFor(dir.Path(), dir / "Option.ini"), expected)
        << (c.ini ? c.ini : "(no Option.ini)");
  }
}

TEST(DatabaseConnection, TheDefaultWorksWithTheShippedDatabaseInAnyFolder) {
#ifdef _WIN32
  // Windows allows no double quote in a file name.
  const char* const names[] = {"run", "Door lock (Interface)", "run = 1", "大堂 'A'"};
#else
  const char* const names[] = {"run", "Door lock \"Interface\"", "run = 1", "大堂 'A'"};
#endif
  // Blanks, quotes and "=" have a meaning inside a connection string, so a folder with such a name
  // opens only if the path is quoted properly.
  for (const char* name : names) {
    RunFolder run;
    // The char8_t text makes the path read the bytes as UTF-8; from plain char, Windows would take
    // them in its own code page and the Chinese name would come out wrong.
    const std::filesystem::path folder = run.Path() / std::u8string(name, name + std::strlen(name));
    std::filesystem::create_directory(folder);
    // Works on a copy, so the shipped file stays as it is. No Option.ini is written, so the
    // connection below is the default one.
    std::filesystem::copy_file(BuildFiles::kShippedDatabase, folder / "Client.db");

    TDoorlockRecordManager manager(DatabaseConnectionFor(folder, folder / "Option.ini"));
    manager.Open();
    const DateTime time = At(2008, 5, 1, 14, 0, 0);
    manager.UpdateLastCheckInTime("101", time);
    manager.AddIssueCardRecord("R", "1", "101", 1, time, time, time, true, "Test", time);
    EXPECT_EQ(Shown(manager.GetLastCheckInTime("101")), FormatDateTime(time)) << name;
    // The new room is the only entry: opening, writing the record and reading the time all worked
    // with the tables of the shipped file.
    EXPECT_EQ(run.LogEntries(), std::vector<std::string>{"新建房间101"}) << name;
  }
}

TEST(DatabaseConnection, PasswordsAndUnknownDatabasesAreRefusedWithALoggedError) {
  // "says" is what the log must mention: the place for a password, the misspelt key or a form that
  // is accepted. In the second case the prefix appears twice: in a SOCI connection string the
  // first names the backend, and the rest is a URI that carries the password inside it.
  const struct {
    const char* connection;
    const char* says;
  } cases[] = {
      {"postgresql://host=/nonexistent dbname=doorlock user=hotel password=Secr3t", ".pgpass"},
      {"postgresql://postgresql://hotel:Secr3t@/doorlock?host=/nonexistent", ".pgpass"},
      {"postgresql://host=/nonexistent dbname=doorlock passwrd=Secr3t", "passwrd"},
      {"mysql://db=doorlock", "sqlite3://"},
      {"Client.db", "sqlite3://"},
  };
  for (const auto& c : cases) {
    RunFolder run;
    TDoorlockRecordManager manager(c.connection);
    manager.Open();
    EXPECT_FALSE(manager.AddRoom("101", At(2008, 5, 1, 14, 0, 0)));
    const auto entries = run.LogEntries();
    // Open and AddRoom are each refused and log it once. Both entries must help the reader without
    // repeating the password, also where its key is misspelt.
    ASSERT_EQ(entries.size(), 2u) << c.connection;
    for (const auto& entry : entries) {
      EXPECT_NE(entry.find(c.says), std::string::npos) << entry;
      EXPECT_EQ(entry.find("Secr3t"), std::string::npos) << entry;
    }
  }
}

}  // namespace
