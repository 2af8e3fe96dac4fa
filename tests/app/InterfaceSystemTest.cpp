// The door-lock system assembled as the program assembles it, in a temporary run
// folder (the simulated encoder library, SQLite, Option.ini, the log), spoken to
// through loopback sockets.
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "encoder/DeviceLock.h"
#include "encoder/WrenDll.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "platform/SharedLibrary.h"
#include "platform/TextEncoding.h"
#include "support/BuildFiles.h"
#include "support/LoopbackClient.h"
#include "support/Pattern.h"
#include "support/RunFolder.h"
#include "support/TempDir.h"

namespace {

using loopback::Client;
using loopback::Reply;

struct IssueValues {
  std::string registerId = "A1001", building = "A", floor = "03", room = "12", guest = "张三",
              checkInDate = "2098-05-01", checkInTime = "14:00:00", checkOutDate = "2098-05-03",
              checkOutTime = "12:00:00", copy = "False";
  // Unset leaves the twelfth child out of the request, which is not the same as sending it with a
  // false value: KeepConnectionFlagDecidesWhetherTheConnectionStays tells the two apart.
  std::optional<std::string> keep;
};

// Builds the request from the first `children` of twelve values. The order of the array is the
// order of the <p> elements, so a new value cannot be put in between. `children` must not exceed
// 12, the size of the array, and the values go in unescaped, so they must hold no XML markup.
std::string IssueRequest(const IssueValues& v, std::size_t children = 11) {
  const std::string all[] = {
      "x",           v.registerId,  v.building,     v.floor,        v.room, v.guest,
      v.checkInDate, v.checkInTime, v.checkOutDate, v.checkOutTime, v.copy, v.keep.value_or("")};
  // A set keep flag wins over the `children` argument, because it is the last of the twelve values
  // and can be sent only with all those before it.
  if (v.keep)
    children = 12;
  std::string xml = "<Request type=\"IssueCard\">";
  for (std::size_t i = 0; i < children; ++i)
    xml += "<p>" + all[i] + "</p>";
  return xml + "</Request>";
}

// The whole reply text, empty RequestID included. Tests compare it as one string, so any change in
// the order or spelling of the elements shows.
std::string Reply200(std::string_view message, std::int64_t cardNo) {
  return "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>" +
         std::string(message) + "</ResultMessage><CardNo>" + std::to_string(cardNo) +
         "</CardNo></DoorResponse>";
}
// Turns the first "200" of a 200 reply into "500". That is the result code, since it stands before
// the message and the card number, which may hold the same digits. A failed write still reports
// the number it used up, as in Reply500("发卡失败", 2); the default 0 is for failures that took none.
std::string Reply500(std::string_view message, std::int64_t cardNo = 0) {
  std::string reply = Reply200(message, cardNo);
  return reply.replace(reply.find("200"), 3, "500");
}

// The server reached from this machine only, as the tests reach it: the start's settings
// check then adds no line of its own to the log.
constexpr char kLoopbackServer[] = "\r\n[Server]\r\nListenAddress=127.0.0.1\r\n";

class DoorlockSystemTest : public ::testing::Test {
 protected:
  // Assembles and starts the system; `doorlockOption` lines go into [DoorlockOption].
  void Start(const std::string& doorlockOption = "", bool withDevice = true) {
    port_ = loopback::FreePort();
    WriteBytes(dir_ / "Option.ini",
               Utf8ToGbk("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port_) +
                         kLoopbackServer + "[DoorlockOption]\r\n" + doorlockOption));
    std::filesystem::copy_file(BuildFiles::kWrenDll, dir_ / TWrenLibrary::FileName);
    std::filesystem::copy_file(BuildFiles::kShippedDatabase, dir_ / "Client.db");
    system_ = std::make_unique<TInterfaceSystem>(dir_.Path());
    if (withDevice)
      system_->OpenWrenDoorlock(dir_ / TWrenLibrary::FileName, ExecutableFolder());
    system_->SelectKind(kDoorlockInterface);
    system_->StartServer(nullptr);
  }

  // Shuts the system down while its run folder still exists. A test that has already reset system_
  // is not disturbed, as a second reset does nothing.
  void TearDown() override { system_.reset(); }

  // Sends `request` on a new connection and reads the reply. A reply is written before
  // its request's last log lines ("返回数据:", "完成一次操作"): once one has come, this
  // waits for them, so that a test reads the log of the request whole.
  Reply Ask(const std::string& request) {
    // Counted before sending: counted afterwards, this request's own end might already be
    // included, and the wait would then be for one more that never comes.
    const std::size_t finished = FinishedRequests();
    Reply reply = Client(port_).Ask(request);
    // A connection closed without a reply is not waited for, since a request that cannot be read
    // logs no end and the wait would run its full 5 s.
    if (reply.outcome == Reply::Received)
      AwaitFinishedRequests(finished + 1);
    return reply;
  }

  // Changes the simulated encoder's behaviour, also while the system runs: the next call follows
  // the new value. "Status.makecard" = "-9" makes makecard return -9, and it stays in force until
  // the key is written again.
  void SetEncoder(std::string_view key, std::string_view value) {
    IniFile(dir_ / "WrenSim.ini").WriteString("Encoder", key, value);
  }

  // The log's entries without their time stamps.
  std::vector<std::string> LogEntries() const {
    // Reads the file anew at every call, so that polling it sees the entries added since.
    return LogEntriesOf(LogFileNameFor(dir_.Path(), Now()));
  }

  // Waits (at most 5 s) until `count` requests have logged their end: a reply is
  // written before its request's last log lines.
  void AwaitFinishedRequests(std::size_t count) const {
    // 500 rounds of 10 ms make the 5 s. Running out of time is not reported here; it shows in the
    // assertions that then find the log incomplete.
    for (int i = 0; i < 500 && FinishedRequests() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::size_t FinishedRequests() const {
    const auto log = LogEntries();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), "完成一次操作"));
  }

  // The simulator's journal, one call a line; only the lines of `function` when given.
  std::vector<std::string> Journal(std::string_view function = "") const {
    std::vector<std::string> lines;
    std::istringstream in(GbkToUtf8(ReadBytes(dir_ / "WrenSim.log")));
    // The blank after the name keeps a function from also matching a longer name that begins the
    // same way. Lines stay in the order of the calls.
    for (std::string line; std::getline(in, line);)
      if (function.empty() || line.starts_with(std::string(function) + " "))
        lines.push_back(line);
    return lines;
  }

  // A session of the test's own beside the system's, opened at first use. Call it after Start,
  // which copies Client.db into place.
  soci::session& Db() {
    if (!db_)
      db_ = std::make_unique<soci::session>(soci::sqlite3, (dir_ / "Client.db").string());
    return *db_;
  }
  std::vector<std::string> Rooms() {
    // SQLite keeps the times as "yyyy-mm-dd hh:nn:ss" texts.
    std::vector<std::string> rows(100);
    // The size of the vector is the most rows SOCI fetches, here 100; it is then cut to the number
    // found, so an empty table gives an empty vector. A row reads "A0312=2008-04-30 09:15:00".
    Db() << "select RoomNo || '=' || LastCheckInTime from T_Room order by RoomNo", soci::into(rows);
    return rows;
  }
  // std::tm counts years from 1900 and months from 0, so 108 and 4 stand for May 2008.
  static std::string FormatTm(const std::tm& t) {
    return FormatDateTime(
        *MakeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
  }

  // -1 means that no counter has been saved, which no issued number can be mistaken for.
  std::int64_t StoredCardNo() const {
    return IniFile(dir_ / "Option.ini").ReadInteger("DoorlockOption", "CurrentCardNo", -1);
  }

  // Declared first and so destroyed last, after the system and the database session that use files
  // in it.
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<TInterfaceSystem> system_;
  std::unique_ptr<soci::session> db_;
};

TEST_F(DoorlockSystemTest, IssueReadAndEraseACard) {
  Start();
  const std::string request = IssueRequest({});
  const Reply issued = Ask(request);
  ASSERT_EQ(issued.outcome, Reply::Received);
  EXPECT_EQ(issued.text, Reply200("发卡成功", 2));
  EXPECT_EQ(StoredCardNo(), 2);
  EXPECT_EQ(
      Journal("makecard"),
      std::vector<std::string>{"makecard 0|00002|12|209805011400|209805031200|00|(null) -> 0"});

  EXPECT_EQ(Ask("<r type=\"ReadCard\"/>").text, Reply200("读卡成功", 2));
  EXPECT_EQ(Ask("<r type=\"EraseCard\"/>").text, Reply200("注销卡成功 ", 0));
  EXPECT_EQ(Ask("<r type=\"ReadCard\"/>").text, Reply500("读卡失败"));

  const std::vector<std::string> log = LogEntries();
  const std::vector<std::string> firstRequest(log.begin() + 1, log.begin() + 10);
  EXPECT_EQ(log[0], "串口打开成功COM1");
  EXPECT_EQ(firstRequest,
            (std::vector<std::string>{
                "收到消息: \r\n" + request, "执行操作->", "注销成功", "写卡成功, CardNo=2",
                "发卡: 房间A0312, 卡号2, 有效期2098-05-01 14:00至2098-05-03 12:00",
                "房间(12)发卡成功", "返回数据:" + Reply200("发卡成功", 2), "完成一次操作",
                "收到消息: \r\n<r type=\"ReadCard\"/>"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "读卡成功，卡号为：2"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "注销卡成功"), log.end());
}

TEST_F(DoorlockSystemTest, WithoutADeviceEveryOperationFails) {
  Start("SaveDoorlockRecord=1\r\n", /*withDevice=*/false);
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply500("发卡失败"));
  EXPECT_EQ(Ask("<r type=\"ReadCard\"/>").text, Reply500("读卡失败"));
  EXPECT_EQ(Ask("<r type=\"EraseCard\"/>").text, Reply500("注销卡失败 "));

  const auto log = LogEntries();
  const auto done = std::find(log.begin(), log.end(), "成功！");
  ASSERT_NE(done, log.end());
  EXPECT_EQ(*(done + 1), "注销卡失败");
  int records = 0;
  std::string cardNo;
  // Of the three requests only the issue leaves a record, and with card number 0, because without
  // a device no number is taken.
  Db() << "select count(*), max(CardNo) from T_IssueCardRecord", soci::into(records),
      soci::into(cardNo);
  EXPECT_EQ(records, 1);
  EXPECT_EQ(cardNo, "0");
}

TEST_F(DoorlockSystemTest, DelaysMoveTheStayWithoutTheLocalDatabase) {
  Start("DelayMinutes=30\r\nDelayMinutes2=15\r\nSaveDoorlockRecord=1\r\n");
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply200("发卡成功", 2));
  EXPECT_EQ(
      Journal("makecard"),
      std::vector<std::string>{"makecard 0|00002|12|209805011330|209805031215|00|(null) -> 0"});
  std::tm last{}, checkIn{}, checkOut{};
  std::string roomNo;
  Db() << "select RoomNo, LastCheckInTime, CheckInTime, CheckOutTime from T_IssueCardRecord",
      soci::into(roomNo), soci::into(last), soci::into(checkIn), soci::into(checkOut);
  EXPECT_EQ(roomNo, "A0312");
  EXPECT_EQ(FormatTm(last), "2098-05-01 13:30:00");
  EXPECT_EQ(FormatTm(checkIn), "2098-05-01 13:30:00");
  EXPECT_EQ(FormatTm(checkOut), "2098-05-03 12:15:00");
  EXPECT_TRUE(Rooms().empty());
}

TEST_F(DoorlockSystemTest, LocalDatabaseKeepsCopiesOnTheRoomsStartTime) {
  Start("UseNativeDoorlockDb=1\r\nDelayMinutes=30\r\n");
  // A fresh card starts now less the delay, whatever the request says, and that
  // becomes the room's time.
  const DateTime before = IncMinute(Now(), -30);
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply200("发卡成功", 2));
  const DateTime after = IncMinute(Now(), -30);
  const auto rooms = Rooms();
  ASSERT_EQ(rooms.size(), 1u);
  const DateTime stored = *ParseDateTimeText(rooms[0].substr(6));
  EXPECT_TRUE(before <= stored && stored <= after) << rooms[0];
  const auto validityStart = [&](std::size_t i) {
    return Journal("makecard").at(i).substr(20, 12);
  };
  const std::string storedText = FormatDateTime(stored);  // yyyy-mm-dd hh:nn:ss
  EXPECT_EQ(validityStart(0),
            FormatYyyymmdd(stored) + storedText.substr(11, 2) + storedText.substr(14, 2));

  // A copy starts at its stay's stored time and leaves it, whether or not the write
  // works.
  Db() << "update T_Room set LastCheckInTime='2008-04-30 09:15:00'";
  Db() << "update T_RoomStay set StartTime='2008-04-30 09:15:00'";
  IssueValues copy;
  copy.copy = "true";
  EXPECT_EQ(Ask(IssueRequest(copy)).text, Reply200("发卡成功", 3));
  EXPECT_EQ(validityStart(1), "200804300915");
  SetEncoder("Status.makecard", "-9");
  EXPECT_EQ(Ask(IssueRequest(copy)).text, Reply500("发卡失败", 4));
  EXPECT_EQ(Rooms(), std::vector<std::string>{"A0312=2008-04-30 09:15:00"});

  // A failed fresh card leaves the room's time as it was.
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply500("发卡失败", 5));
  EXPECT_EQ(Rooms(), std::vector<std::string>{"A0312=2008-04-30 09:15:00"});

  // A copy for a room without a time is cut from now and its start kept only once the
  // card was written: a failed write keeps nothing that no card carries.
  IssueValues otherRoom = copy;
  otherRoom.room = "14";
  EXPECT_EQ(Ask(IssueRequest(otherRoom)).text, Reply500("发卡失败", 6));
  EXPECT_EQ(Rooms().size(), 1u);
  SetEncoder("Status.makecard", "0");
  EXPECT_EQ(Ask(IssueRequest(otherRoom)).text, Reply200("发卡成功", 7));
  ASSERT_EQ(Rooms().size(), 2u);
  EXPECT_TRUE(Rooms()[1].starts_with("A0314=")) << Rooms()[1];
  const auto log = LogEntries();
  const auto added = std::find(log.begin(), log.end(), "新建房间A0314");
  ASSERT_NE(added, log.end());
  EXPECT_TRUE((added - 1)->starts_with("发卡: 房间A0314, 卡号7"))
      << "the room is added once the card is written";
}

// An Option.ini written again by hand, without CurrentCardNo, must not hand out the
// numbers of cards already issued: the counter goes on after the newest issue record
// (the newest by time: an older record of a higher number is from before the counter
// wrapped), once, said in the log, and saved.
TEST_F(DoorlockSystemTest, TheCounterGoesOnAfterTheNewestRecordWhenOptionIniLostIt) {
  Start("SaveDoorlockRecord=1\r\n");
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply200("发卡成功", 2));
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply200("发卡成功", 3));
  Db() << "insert into T_IssueCardRecord(CardNo, RoomNo, OpratingTime)"
          " values('1048570', 'A0312', '2020-01-01 00:00:00')";
  system_.reset();
  WriteBytes(dir_ / "Option.ini",
             Utf8ToGbk("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port_) + kLoopbackServer +
                       "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n"));
  system_ = std::make_unique<TInterfaceSystem>(dir_.Path());
  system_->OpenWrenDoorlock(dir_ / TWrenLibrary::FileName, ExecutableFolder());
  system_->SelectKind(kDoorlockInterface);
  system_->StartServer(nullptr);
  EXPECT_EQ(StoredCardNo(), 3);
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply200("发卡成功", 4));
  const auto log = LogEntries();
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(),
                    [](const std::string& line) {
                      return line.starts_with("卡号计数器CurrentCardNo=1落后于最新发卡记录的卡号3");
                    }),
      1);
}

// A card that could never open is not cut: a check-out already past, or a start not
// before the end, answers 500 without reaching the encoder, and the log says why.
TEST_F(DoorlockSystemTest, ACardThatWouldNeverOpenIsAFailedIssue) {
  Start();
  IssueValues past;
  past.checkInDate = "2008-05-01";
  past.checkOutDate = "2008-05-03";
  IssueValues backwards;
  backwards.checkInDate = "2098-05-04";
  for (const IssueValues& values : {past, backwards}) {
    EXPECT_EQ(Ask(IssueRequest(values)).text, Reply500("发卡失败")) << values.checkInDate;
  }
  EXPECT_TRUE(Journal("makecard").empty());
  EXPECT_EQ(StoredCardNo(), -1) << "no card number was used";
  const auto log = LogEntries();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.starts_with("房间A0312不发卡, 卡永远打不开: ");
                          }),
            2);
}

// A stop while a card is on the encoder for longer than the server's stop wait: the
// connection is kept until the card is written, within the wait for the port to close,
// and the PMS gets its 200 rather than a closed connection for a card that exists.
TEST_F(DoorlockSystemTest, AStopKeepsTheConnectionOfACardOnTheEncoderUntilItIsWritten) {
  Start();
  // Erase and write take 6 s, longer than the server's own stop wait.
  SetEncoder("DelayMs", "3000");
  Client client(port_);
  client.Send(IssueRequest({}) + std::string(1, '\0'));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // on the encoder
  std::thread stopper([&] { system_->StopServer(); });
  const Reply reply = client.ReadReply(std::chrono::seconds(20));
  stopper.join();
  EXPECT_EQ(reply.text, Reply200("发卡成功", 2));
  EXPECT_FALSE(system_->ThreadsOutlived());
}

TEST_F(DoorlockSystemTest, FailedWriteIsRecordedWithTheConsumedCardNumber) {
  Start("SaveDoorlockRecord=1\r\n");
  SetEncoder("Status.makecard", "-9");
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply500("发卡失败", 2));
  std::string registerId, cardNo, roomNo, guest;
  // Starts at -1, so that the expected 0 can only have come from the row.
  int cardType = 0, isCopy = -1;
  std::tm operating{};
  // OpratingTime is the column's spelling in the table, and the query has to follow it.
  Db() << "select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName, OpratingTime "
          "from T_IssueCardRecord",
      soci::into(registerId), soci::into(cardNo), soci::into(roomNo), soci::into(cardType),
      soci::into(isCopy), soci::into(guest), soci::into(operating);
  EXPECT_EQ(registerId, "A1001");
  EXPECT_EQ(cardNo, "2");
  EXPECT_EQ(roomNo, "A0312");
  EXPECT_EQ(cardType, 1);
  EXPECT_EQ(isCopy, 0);
  EXPECT_EQ(guest, "张三");
  EXPECT_EQ(StoredCardNo(), 2);
  const auto log = LogEntries();
  EXPECT_NE(std::find(log.begin(), log.end(), "写卡失败, r=-9"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "房间(12)发卡失败"), log.end());
}

TEST_F(DoorlockSystemTest, EncoderHostCrashingInsideMakecardAnswers500AndTheNextIsServed) {
  Start();
  SetEncoder("Crash.makecard", "9");
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply500("发卡失败", 2));
  EXPECT_EQ(StoredCardNo(), 2);
  const auto log = LogEntries();
  EXPECT_NE(std::find(log.begin(), log.end(), "写卡失败, r=-1000"), log.end());

  SetEncoder("Crash.makecard", "0");
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply200("发卡成功", 3));
  EXPECT_EQ(
      Journal("makecard"),
      std::vector<std::string>{"makecard 0|00003|12|209805011400|209805031200|00|(null) -> 0"});
}

TEST_F(DoorlockSystemTest, CardCounterThatCannotBeSavedAnswers500AndLogsWhy) {
  // A counter on file from the start lets the test see that the failed issue left it at 1.
  Start("CurrentCardNo=1\r\n");
  const std::filesystem::path ini = dir_.Path() / "Option.ini";
  std::filesystem::permissions(ini, std::filesystem::perms::owner_read);  // read-only
  // Card number 0 in the reply: a number whose counter cannot be saved is not handed out.
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply500("发卡失败", 0));
  std::filesystem::permissions(
      ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(StoredCardNo(), 1);
  const auto log = LogEntries();
  const std::string why =
      "写卡失败, Cannot write the settings file \"" + PathText(ini) + "\": the file is read-only";
  EXPECT_NE(std::find(log.begin(), log.end(), why), log.end()) << testing::PrintToString(log);
  EXPECT_NE(std::find(log.begin(), log.end(), "房间(12)发卡失败"), log.end());
  // Writable again, the next issue takes the number that was not handed out.
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply200("发卡成功", 2));
}

TEST_F(DoorlockSystemTest, RequestsThatAreNotAnsweredTouchNothing) {
  // Both ways of writing to the database are on, so that a request wrongly carried out would leave
  // a row.
  Start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
  IssueValues badDate;
  // February 2008 has 29 days, so this date is well formed but does not exist.
  badDate.checkInDate = "2008-02-30";
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"type matching nothing", "<r type=\"Beep\"/>"},
      {"type in other letter case", "<r type=\"issuecard\"/>"},
      {"ten children", IssueRequest({}, 10)},
      {"unreadable date", IssueRequest(badDate)},
      {"not XML", "<r type=\"IssueCard\">"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    const Reply reply = Ask(c.request);
    EXPECT_EQ(reply.outcome, Reply::Closed) << c.name;
    EXPECT_EQ(reply.text, "") << c.name;
  }
  EXPECT_EQ(Journal("makecard").size(), 0u);
  EXPECT_EQ(Journal("deletecard").size(), 0u);
  EXPECT_EQ(StoredCardNo(), -1) << "no card number consumed";
  EXPECT_TRUE(Rooms().empty());
  int records = -1;
  Db() << "select count(*) from T_IssueCardRecord", soci::into(records);
  EXPECT_EQ(records, 0);

  const auto log = LogEntries();
  // The unknown type runs through to its end and logs a reply with an empty result code, although
  // the client receives nothing.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 5),
            (std::vector<std::string>{"收到消息: \r\n<r type=\"Beep\"/>", "执行操作->",
                                      "返回数据:<DoorResponse><RequestID></RequestID><ResultCode>"
                                      "</ResultCode><ResultMessage></ResultMessage><CardNo>0"
                                      "</CardNo></DoorResponse>",
                                      "完成一次操作"}));
  // A request that cannot be read stops the log after what was read.
  const auto tenChildren =
      std::find(log.begin(), log.end(), "收到消息: \r\n" + IssueRequest({}, 10));
  ASSERT_NE(tenChildren, log.end());
  EXPECT_EQ(*(tenChildren + 1), "执行操作->");
  // The next request's first entry follows at once: no reply and no end were logged for the ten
  // children.
  EXPECT_TRUE((tenChildren + 2)->starts_with("收到消息: ")) << *(tenChildren + 2);
}

TEST_F(DoorlockSystemTest, KeepConnectionFlagDecidesWhetherTheConnectionStays) {
  Start();
  IssueValues keep;
  keep.keep = "True";
  // Uses Client directly because the fixture's Ask opens a new connection for every request. This
  // first issue takes number 2, so the kept connection begins with 3.
  Client client(port_);
  EXPECT_EQ(client.Ask(IssueRequest({})).outcome, Reply::Received);
  EXPECT_TRUE(loopback::IsClosed(client.ReadReply()));

  Client kept(port_);
  EXPECT_EQ(kept.Ask(IssueRequest(keep)).text, Reply200("发卡成功", 3));
  // A request without the flag leaves the connection as the earlier one set it; only a flag that
  // is present and false, as below, closes it after the reply.
  EXPECT_EQ(kept.Ask(IssueRequest({})).text, Reply200("发卡成功", 4)) << "eleven children keep it";
  keep.keep = "0";
  EXPECT_EQ(kept.Ask(IssueRequest(keep)).text, Reply200("发卡成功", 5));
  EXPECT_TRUE(loopback::IsClosed(kept.ReadReply()));
}

TEST_F(DoorlockSystemTest, ConcurrentIssuesRunOneAfterAnother) {
  Start("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
  constexpr int kClients = 6, kIssues = 5;
  std::vector<std::vector<std::string>> replies(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // `c` is captured by value because the loop goes on changing it. Each thread adds only to its
    // own replies[c], and the outer vector already has its full size, so no lock is needed.
    clients.emplace_back([&, c] {
      IssueValues v;
      // A room for each client, which makes six rows in T_Room however many cards each room gets.
      v.room = std::to_string(c);
      v.keep = "1";
      Client client(port_);
      for (int i = 0; i < kIssues; ++i)
        replies[c].push_back(client.Ask(IssueRequest(v)).text);
    });
  }
  // The replies may be read only after every thread has ended.
  for (auto& t : clients)
    t.join();

  std::set<std::string> cardNos;
  for (const auto& perClient : replies) {
    ASSERT_EQ(perClient.size(), std::size_t(kIssues));
    for (const auto& reply : perClient) {
      const auto m = SearchFirst(reply, "<ResultCode>200</ResultCode>.*<CardNo>(\\d+)<");
      ASSERT_TRUE(m) << reply;
      cardNos.insert((*m)[1]);
    }
  }
  EXPECT_EQ(cardNos.size(), std::size_t(kClients * kIssues)) << "a card number handed out twice";
  // The encoder saw each erase directly followed by its write.
  const auto journal = Journal();
  // The opencomm lines do not belong to an issue. What remains is two calls for each of the 30
  // issues, 60 in all, in strict pairs; two issues overlapping would break the pairing.
  std::vector<std::string> calls;
  for (const auto& line : journal)
    if (!line.starts_with("opencomm"))
      calls.push_back(line.substr(0, line.find(' ')));
  ASSERT_EQ(calls.size(), std::size_t(2 * kClients * kIssues));
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i], "deletecard");
    EXPECT_EQ(calls[i + 1], "makecard");
  }
  int records = 0, rooms = 0;
  Db() << "select count(distinct CardNo) from T_IssueCardRecord", soci::into(records);
  Db() << "select count(*) from T_Room", soci::into(rooms);
  EXPECT_EQ(records, kClients * kIssues);
  EXPECT_EQ(rooms, kClients);
}

TEST_F(DoorlockSystemTest, StartUpRemovesTheTemporariesOfAnInterruptedSave) {
  // An older run's name (pid and counter) and the current form.
  WriteBytes(dir_ / "Option.ini.tmp-4242-1", "[SysOption]\r\n");
  WriteBytes(dir_ / "Option.ini.tmp-0123456789abcdef", "[SysOption]\r\n");
  Start();
  // Gone by the time Start returns; the issue below shows that the real Option.ini was left in
  // use.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Option.ini.tmp-4242-1"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Option.ini.tmp-0123456789abcdef"));
  EXPECT_EQ(Ask(IssueRequest({})).text, Reply200("发卡成功", 2));
}

TEST_F(DoorlockSystemTest, ClosedPortIsNeverReachedByALateOperation) {
  Start();
  system_->StopServer();
  system_->ClosePort();
  // A connection thread that outlived the stop asks for the device: refused.
  EXPECT_THROW(std::async(std::launch::async, [] { std::lock_guard lock(DeviceLock); }).get(),
               TDeviceClosed);
  // The refused attempt reached no encoder function: closing the port is still the last call.
  EXPECT_EQ(Journal().back(), "closecomm -> 0");
  system_.reset();
  // A new run in this process gets the device lock back.
  EXPECT_NO_THROW(std::lock_guard lock(DeviceLock));
}

TEST_F(DoorlockSystemTest, ClosePortGivesUpOnAnOperationThatDoesNotEnd) {
  Start();
  std::promise<void> holding, release;
  // The thread uses `holding` and `release` by reference, so it must be joined before they go out
  // of scope. The checks below are EXPECTs for that reason: an ASSERT would leave the test early
  // with the thread still running, and destroying it then ends the process.
  std::thread stuck([&] {
    std::lock_guard lock(DeviceLock);  // as a device call that hangs
    holding.set_value();
    release.get_future().wait();
  });
  // Without this wait ClosePort might get the lock before the thread does and close the port
  // normally.
  holding.get_future().wait();
  system_->StopServer();
  // Shortens the wait for the test; the same 100 appears in the log entry checked below.
  system_->ClosePortWait = std::chrono::milliseconds(100);
  system_->ClosePort();
  EXPECT_EQ(Journal("closecomm"), std::vector<std::string>{}) << "closed under an operation";
  EXPECT_EQ(LogEntries().back(), "设备操作在100毫秒内未结束，串口未关闭");
  // Must come before the join, which would otherwise wait forever for a thread that is itself
  // waiting.
  release.set_value();
  stuck.join();
}

TEST_F(DoorlockSystemTest, ShutDownReleasesServerThenPortThenTheRest) {
  Start();
  EXPECT_EQ(Ask(IssueRequest({})).outcome, Reply::Received);
  system_->StopServer();
  // The braces matter: Client(port_) as a statement would declare a variable named port_ instead
  // of connecting.
  EXPECT_THROW(Client{port_}, std::system_error) << "still listening";
  system_->ClosePort();
  system_.reset();
  EXPECT_EQ(Journal().back(), "closecomm -> 0");
  // Read from the file, since the system that wrote it is already gone. The entry shows that the
  // log outlived the closing of the port.
  EXPECT_EQ(LogEntries().back(), "串口关闭成功COM1");
  // The pointers the system published are null again, so nothing can reach the destroyed objects
  // through them and the next test starts afresh.
  EXPECT_EQ(Doorlock, nullptr);
  EXPECT_EQ(DoorlockRecordManager, nullptr);
  EXPECT_EQ(LogFile, nullptr);
  EXPECT_EQ(Option, nullptr);
}

}  // namespace
