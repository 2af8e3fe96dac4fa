// The key operations of the FIAS path on the simulated encoder behind the encoder host,
// SQLite and the log in a temporary run folder: which start each card gets, the last
// look before the encoder, and what a check-out erases. Requests go straight to the key
// service; the door-lock requests of the same run go through its server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "config/FiasOptionUnit.h"
#include "config/LogFileUnit.h"
#include "config/SysOptionUnit.h"
#include "encoder/Encoder.h"
#include "encoder/WrenDll.h"
#include "fias/FiasFraming.h"
#include "fias/FiasKeyService.h"
#include "fias/FiasRecords.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "platform/TextEncoding.h"
#include "support/BuildFiles.h"
#include "support/LoopbackClient.h"
#include "support/Pattern.h"
#include "support/RunFolder.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A day `days` from today as YYMMDD.
std::string Day(int days) {
  const DateTimeParts p = SplitDateTime(Now() + std::chrono::days(days));
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", p.year % 100, p.month, p.day);
  return text;
}

// The start of validity (yyyymmddhhmm) of a makecard journal line.
std::string StartOf(const std::string& line) {
  const std::vector<Groups> found = SearchEvery(line, R"(\d{12})");
  return found.empty() ? "" : found[0][0];
}

// yyyymmddhhmm of a date-time.
std::string Minutes(DateTime value) {
  const std::string text = FormatDateTime(value);
  return FormatYyyymmdd(value) + text.substr(11, 2) + text.substr(14, 2);
}

class FiasKeyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir_ / "Option.ini",
               Utf8ToGbk("[SysOption]\r\nDoorlockPortNo=" + std::to_string(loopback::FreePort()) +
                         "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
                         "[Fias]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=5010\r\n"
                         "ArrivalTime=14:00\r\n[FiasRooms]\r\n1012=A,03,12\r\n1013=A,03,13\r\n"
                         "1014=A,03,14\r\n"));
    std::filesystem::copy_file(BuildFiles::kWrenDll, dir_ / TWrenLibrary::FileName);
    std::filesystem::copy_file(BuildFiles::kShippedDatabase, dir_ / "Client.db");
    system_ = std::make_unique<TInterfaceSystem>(dir_.Path());
    system_->OpenWrenDoorlock(dir_ / TWrenLibrary::FileName, ExecutableFolder());
    system_->SelectKind(kDoorlockInterface);
    first_ = std::make_unique<TEncoder>(FirstEncoder());
  }

  // The key service on the first encoder and, with `second`, one more on COM2 (key
  // coder 2).
  void StartKeys(bool second = false) {
    std::vector<TFiasEncoder> encoders = {{"1", first_.get()}};
    if (second) {
      second_ = std::make_unique<TEncoder>(TEncoderSettings{
          dir_ / TWrenLibrary::FileName, ExecutableFolder(), "COM2", nullptr, {}, false});
      encoders.push_back({"2", second_.get()});
    }
    operations_ = std::make_unique<TKeyService>(encoders, LoadFiasOption(dir_ / "Option.ini"));
    keys_ = std::make_unique<TFiasKeyService>(*operations_);
  }

  void TearDown() override {
    if (keys_)
      keys_->Stop();
    keys_.reset();
    operations_.reset();
    second_.reset();
    first_.reset();
    system_.reset();
  }

  // Submits a record ("KR|..." without framing); its answer comes later.
  std::future<TFiasRecord> Submit(const std::string& text) {
    auto answer = std::make_shared<std::promise<TFiasRecord>>();
    std::future<TFiasRecord> future = answer->get_future();
    const std::optional<TFiasRecord> record = ParseFiasRecord(Utf8ToGbk(text));
    EXPECT_TRUE(record) << text;
    keys_->Submit(*record, [answer](TFiasRecord a) { answer->set_value(std::move(a)); });
    return future;
  }

  // AS and CT (UTF-8) of the answer to `text`.
  std::pair<std::string, std::string> Ask(const std::string& text) {
    std::future<TFiasRecord> future = Submit(text);
    if (future.wait_for(20s) != std::future_status::ready)
      return {"(no answer)", ""};
    const TFiasRecord answer = future.get();
    return {answer.Field("AS").value_or(""), GbkToUtf8(answer.Field("CT").value_or(""))};
  }

  std::vector<std::string> Journal(const std::string& file = "WrenSim.log") const {
    std::vector<std::string> lines;
    std::istringstream in(GbkToUtf8(ReadBytes(dir_ / file)));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("makecard "))
        lines.push_back(line);
    return lines;
  }

  void SetEncoder(std::string_view key, std::string_view value) {
    IniFile(dir_ / "WrenSim.ini").WriteString("Encoder", key, value);
  }

  std::string Log() const { return GbkToUtf8(ReadBytes(LogFileNameFor(dir_.Path(), Now()))); }

  TempDir dir_;
  std::unique_ptr<TInterfaceSystem> system_;
  std::unique_ptr<TEncoder> first_, second_;
  std::unique_ptr<TKeyService> operations_;
  std::unique_ptr<TFiasKeyService> keys_;
};

// Guest A is in room 1012 tonight; guest B's card for tomorrow is cut ahead. Each
// duplicate opens from its own stay's start: A's never from tomorrow (start after its
// end, a card that never opens), B's never from today. With and without reservations.
TEST_F(FiasKeyServiceTest, ADuplicateCopiesTheStartOfItsOwnStay) {
  StartKeys();
  const std::string tomorrow = Day(1), later = Day(3);
  const std::string ahead = "20" + tomorrow + "1400";
  struct Step {
    std::string request;
    std::string startIs;  // "A": guest A's start; else the start itself
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::string kr = "KR|KC1|WSW1|RN1012|", kr13 = "KR|KC1|WSW1|RN1013|",
                    kr14 = "KR|KC1|WSW1|RN1014|";
  const Case cases[] = {
      {"by dates, the card cut ahead after A's",
       {{kr + "KTN|GD" + tomorrow + "|DT12:00|", "A"},
        {kr + "KTN|GA" + tomorrow + "|GD" + later + "|", ahead},
        {kr + "KTD|GD" + tomorrow + "|DT10:00|", "A"},
        {kr + "KTD|GA" + tomorrow + "|GD" + later + "|", ahead}}},
      {"by reservation",
       {{kr13 + "KTN|G#100|GD" + tomorrow + "|", "A"},
        {kr13 + "KTN|G#200|GA" + tomorrow + "|GD" + later + "|", ahead},
        {kr13 + "KTD|G#100|GD" + tomorrow + "|DT10:00|", "A"},
        {kr13 + "KTD|G#200|GD" + later + "|", ahead}}},
      {"the card cut ahead before A's new key",
       {{kr14 + "KTN|GA" + tomorrow + "|GD" + later + "|", ahead},
        {kr14 + "KTN|GD" + tomorrow + "|", "A"},
        {kr14 + "KTD|GA" + tomorrow + "|GD" + later + "|", ahead},
        {kr14 + "KTD|GD" + tomorrow + "|", "A"}}},
  };
  for (const Case& c : cases) {
    std::string guestA;
    for (const Step& step : c.steps) {
      const std::size_t before = Journal().size();
      const auto [status, text] = Ask(step.request);
      ASSERT_EQ(status, "OK") << c.what << ": " << step.request << ": " << text;
      const std::vector<std::string> made = Journal();
      ASSERT_EQ(made.size(), before + 1) << c.what;
      const std::string start = StartOf(made.back());
      if (step.startIs == "A" && guestA.empty())
        guestA = start;
      EXPECT_EQ(start, step.startIs == "A" ? guestA : step.startIs)
          << c.what << ": " << step.request << "\n"
          << made.back();
    }
    // The next case's guest A is in the room later in the day.
    SysOption->DelayMinutes -= 5;
  }
}

// A new key that failed on the encoder stores nothing: the next duplicate copies the
// start of the card that was really written.
TEST_F(FiasKeyServiceTest, AFailedNewKeyLeavesTheStayAsItWas) {
  StartKeys();
  const std::string kr = "KR|KC1|WSW1|RN1012|GD" + Day(2) + "|";
  ASSERT_EQ(Ask(kr + "KTN|").first, "OK");
  const std::string written = StartOf(Journal().back());
  SysOption->DelayMinutes = 90;  // a start no card carries
  SetEncoder("Status.makecard", "-3");
  EXPECT_EQ(Ask(kr + "KTN|").first, "RY");
  SetEncoder("Status.makecard", "0");
  ASSERT_EQ(Ask(kr + "KTD|").first, "OK");
  EXPECT_EQ(StartOf(Journal().back()), written);
}

// Right before the encoder, with the start that would be written: a card whose start is
// not before its end is not cut, and the desk is told why.
TEST_F(FiasKeyServiceTest, ACardThatWouldNeverOpenIsNotCut) {
  StartKeys();
  const std::string tomorrow = Day(1);
  ASSERT_EQ(Ask("KR|KC1|WSW1|RN1012|KTN|G#200|GA" + tomorrow + "|GD" + Day(3) + "|").first, "OK");
  const std::size_t made = Journal().size();
  // A duplicate of B's key for a departure before B's arrival time.
  const auto [status, text] = Ask("KR|KC1|WSW1|RN1012|KTD|G#200|GD" + tomorrow + "|DT10:00|");
  EXPECT_EQ(status, "UR");
  EXPECT_NE(text.find("有效期无效"), std::string::npos) << text;
  EXPECT_EQ(Journal().size(), made);
  EXPECT_NE(Log().find("不发卡, 卡永远打不开"), std::string::npos);
}

// Keys for one room are chosen and cut in the order they arrived, whichever encoder
// cuts them: a duplicate on a fast encoder waits for the new key on a slow one and
// copies its start, not the one before.
TEST_F(FiasKeyServiceTest, KeysForOneRoomKeepTheirOrderAcrossEncoders) {
  StartKeys(true);
  const std::string kr = "KR|WSW1|RN1012|GD" + Day(2) + "|";
  SysOption->DelayMinutes = 90;
  ASSERT_EQ(Ask(kr + "KC1|KTN|").first, "OK");
  SysOption->DelayMinutes = 0;
  SetEncoder("DelayMs", "1500");
  std::future<TFiasRecord> fresh = Submit(kr + "KC1|KTN|");
  std::future<TFiasRecord> copy = Submit(kr + "KC2|KTD|");
  ASSERT_EQ(copy.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(fresh.wait_for(0s), std::future_status::ready) << "the copy was cut first";
  EXPECT_EQ(fresh.get().Field("AS"), "OK");
  EXPECT_EQ(copy.get().Field("AS"), "OK");
  const std::vector<std::string> first = Journal(), second = Journal("WrenSim-COM2.log");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(StartOf(second[0]), StartOf(first[1]));
  EXPECT_NE(StartOf(second[0]), StartOf(first[0]));
}

// A request that cannot reach its encoder before its deadline (OPERA Cloud waits about
// 20 s, then shows the desk an error) is answered BY and never cut afterwards.
TEST_F(FiasKeyServiceTest, ARequestPastItsDeadlineIsBusyAndNeverCut) {
  StartKeys();
  SetEncoder("DelayMs", "1500");
  std::future<TFiasRecord> first = Submit("KR|KC1|WSW1|RN1012|KTN|GD" + Day(2) + "|");
  TKeyRequest late;
  late.KeyCoder = "1";
  late.RoomNumber = "1013";
  late.Departure = Now() + std::chrono::days(2);
  late.Deadline = std::chrono::steady_clock::now() + 300ms;
  std::promise<TKeyAnswer> answered;
  operations_->Submit(late, [&](TKeyAnswer a) { answered.set_value(std::move(a)); });
  std::future<TKeyAnswer> answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get().Status, key_status::Busy);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(Journal().size(), 1u);
}

// A key for a departure today whose time has passed (day use, a late check-out sent
// without its time) opens until DayUseTime; a departure day already past is refused.
TEST_F(FiasKeyServiceTest, ADayUseKeyOpensUntilTheEndOfTheDay) {
  StartKeys();
  const std::string today = Day(0);
  const auto [status, text] = Ask("KR|KC1|WSW1|RN1012|KTN|GD" + today + "|DT00:00|");
  ASSERT_EQ(status, "OK") << text;
  EXPECT_NE(Journal().back().find("|20" + today + "2359|"), std::string::npos) << Journal().back();
  EXPECT_EQ(Ask("KR|KC1|WSW1|RN1012|KTN|GD" + Day(-1) + "|").first, "UR");
}

// Sharers of a room: a check-out that names a reservation erases only that
// reservation's card; the other sharer's card stays on the encoder.
TEST_F(FiasKeyServiceTest, ACheckOutOfOneSharerLeavesTheOthersCard) {
  StartKeys();
  ASSERT_EQ(Ask("KR|KC1|WSW1|RN1012|KTN|G#300|GD" + Day(2) + "|").first, "OK");
  const auto [other, why] = Ask("KD|KC1|WSW1|RN1012|G#301|");
  EXPECT_EQ(other, "NG") << why;
  EXPECT_EQ(Ask("KD|KC1|WSW1|RN1012|G#300|").first, "OK");
}

// A door-lock copy after a FIAS card cut ahead copies the key set in use in the room
// now, not the next guest's future start (a card from tomorrow to tonight).
TEST_F(FiasKeyServiceTest, ADoorlockCopyAfterACardCutAheadStartsNow) {
  StartKeys();
  const std::uint16_t port = static_cast<std::uint16_t>(SysOption->DoorlockPortNo);
  system_->StartServer(nullptr);
  ASSERT_EQ(Ask("KR|KC1|WSW1|RN1012|KTN|GA" + Day(1) + "|GD" + Day(3) + "|").first, "OK");
  const std::string tonight = FormatDateTime(Now() + std::chrono::hours(2));
  const std::string copy =
      "<Request type=\"IssueCard\"><p/><p>R1</p><p>A</p><p>03</p><p>12</p>"
      "<p>g</p><p>" +
      tonight.substr(0, 10) + "</p><p>00:00:00</p><p>" + tonight.substr(0, 10) + "</p><p>" +
      tonight.substr(11) + "</p><p>True</p></Request>";
  const DateTime before = Now();
  loopback::Client client(port);
  client.Send(copy + std::string(1, '\0'));
  const loopback::Reply reply = client.ReadReply();
  EXPECT_NE(reply.text.find("<ResultCode>200</ResultCode>"), std::string::npos) << reply.text;
  EXPECT_GE(StartOf(Journal().back()), Minutes(before)) << Journal().back();
  EXPECT_LE(StartOf(Journal().back()), Minutes(Now())) << Journal().back();
  system_->StopServer();
}

}  // namespace
