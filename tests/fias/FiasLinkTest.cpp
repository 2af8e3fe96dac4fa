// The FIAS link against a PMS stand-in on loopback, with the simulated encoder behind
// the encoder host, SQLite and the log in a temporary run folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "config/FiasOptionUnit.h"
#include "config/LogFileUnit.h"
#include "database/DoorlockRecordManagerUnit.h"
#include "encoder/Encoder.h"
#include "encoder/WrenDll.h"
#include "fias/FiasAuthentication.h"
#include "fias/FiasKeyService.h"
#include "fias/FiasLink.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "platform/SharedLibrary.h"
#include "platform/TextEncoding.h"
#include "support/BuildFiles.h"
#include "support/LoopbackClient.h"
#include "support/Pattern.h"
#include "support/PmsStandIn.h"
#include "support/RunFolder.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The field `id` of a record's text; empty when it has none.
std::string FieldOf(const std::string& record, const std::string& id) {
  const std::size_t at = record.find("|" + id);
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + 1 + id.size();
  return record.substr(start, record.find('|', start) - start);
}

// A departure date a few days ahead, as YYMMDD.
std::string DepartureDate(int days = 3) {
  const DateTimeParts p = SplitDateTime(Now() + std::chrono::days(days));
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", p.year % 100, p.month, p.day);
  return text;
}

// The start and the end of validity (yyyymmddhhmm) of a makecard journal line.
std::pair<std::string, std::string> ValidityOf(const std::string& line) {
  std::vector<std::string> found;
  for (const Groups& twelve : SearchEvery(line, R"(\d{12})"))
    found.push_back(twelve[0]);
  return found.size() >= 2 ? std::pair{found[0], found[1]} : std::pair<std::string, std::string>{};
}

class FiasTest : public ::testing::Test {
 protected:
  // The run folder with its settings; `more` is added to Option.ini.
  // `fias` is added to [Fias], `doorlock` is [DoorlockOption].
  void Assemble(const std::string& more = "", const std::string& fias = "",
                const std::string& doorlock = "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n") {
    WriteBytes(dir_ / "Option.ini",
               Utf8ToGbk("[SysOption]\r\nDoorlockPortNo=" + std::to_string(loopback::FreePort()) +
                         "\r\n[DoorlockOption]\r\n" + doorlock +
                         "[Fias]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=" +
                         std::to_string(pms_.Port()) + "\r\nRetrySeconds=1\r\n" + fias +
                         "[FiasRooms]\r\n1012=01,01,12\r\n0101=A,01,01\r\n" + more));
    std::filesystem::copy_file(BuildFiles::kWrenDll, dir_ / TWrenLibrary::FileName);
    std::filesystem::copy_file(BuildFiles::kShippedDatabase, dir_ / "Client.db");
    system_ = std::make_unique<TInterfaceSystem>(dir_.Path());
    system_->OpenWrenDoorlock(dir_ / TWrenLibrary::FileName, ExecutableFolder());
    system_->SelectKind(kDoorlockInterface);
  }

  // A key service on the first encoder and a link with short waits, started.
  void StartLink(TFiasLink::TTimes times = ShortTimes()) {
    const TFiasOption option = LoadFiasOption(dir_ / "Option.ini");
    first_ = std::make_unique<TEncoder>(FirstEncoder());
    keys_ = std::make_unique<TFiasKeyService>(
        std::vector<TFiasEncoder>{{option.KeyCoder, first_.get()}}, option);
    link_ = std::make_unique<TFiasLink>(option, times, *keys_, nullptr);
    link_->Start();
    ASSERT_TRUE(pms_.Accept());
  }

  static TFiasLink::TTimes ShortTimes() {
    TFiasLink::TTimes times;
    times.Retry = 200ms;
    times.LinkTimeout = 3s;
    times.Alive = 1h;
    return times;
  }

  void TearDown() override {
    if (keys_)
      keys_->Stop();
    link_.reset();
    keys_.reset();
    system_.reset();
  }

  void SetEncoder(const std::string& file, std::string_view key, std::string_view value) {
    IniFile(dir_ / file).WriteString("Encoder", key, value);
  }

  std::string Log() const { return GbkToUtf8(ReadBytes(LogFileNameFor(dir_.Path(), Now()))); }

  // The log once it holds `text`, waiting up to 30 s for it: a record sent is logged
  // when its write has ended, which may be after the PMS has read it.
  std::string LogWith(std::string_view text) const {
    std::string log = Log();
    for (int i = 0; i < 300 && log.find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
      log = Log();
    }
    return log;
  }

  // The simulator's journal lines of `function` in `file`.
  std::vector<std::string> Journal(const std::string& file, std::string_view function) const {
    std::vector<std::string> lines;
    std::istringstream in(GbkToUtf8(ReadBytes(dir_ / file)));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(std::string(function) + " "))
        lines.push_back(line);
    return lines;
  }

  std::string Kr(const std::string& kc, const std::string& ws, const std::string& room,
                 const std::string& type = "N", const std::string& more = "") {
    return "KR|KC" + kc + "|KT" + type + "|RN" + room + "|WS" + ws + "|GD" + DepartureDate() +
           "|DT11:00|" + more;
  }

  TempDir dir_;
  TPmsStandIn pms_{loopback::FreePort()};
  std::unique_ptr<TInterfaceSystem> system_;
  std::unique_ptr<TEncoder> first_;
  std::unique_ptr<TFiasKeyService> keys_;
  std::unique_ptr<TFiasLink> link_;
};

TEST_F(FiasTest, LinkStartAnswersTheLinkStartWithDescriptionRecordsAndAlive) {
  Assemble();
  StartLink();
  const std::vector<std::string> records = pms_.LinkStart();
  ASSERT_GE(records.size(), 3u);
  EXPECT_TRUE(MatchWhole(records.front(), R"(LD\|DA\d{6}\|TI\d{6}\|V#[^|]{1,10}\|IFDL\|)"))
      << records.front();
  const std::vector<std::string> lrs(records.begin() + 1, records.end() - 1);
  for (const char* id : {"KR", "KA", "KD", "KZ"})
    EXPECT_TRUE(std::any_of(lrs.begin(), lrs.end(), [&](const std::string& r) {
      return r.starts_with(std::string("LR|RI") + id + "|FL");
    })) << id;
  for (const std::string& lr : lrs) {
    EXPECT_TRUE(MatchWhole(lr, R"(LR\|RI[A-Z]{2}\|FL([A-Z0-9#]{2})+\|)")) << lr;
    // One card a request: the number of keys is not asked for.
    EXPECT_EQ(lr.find("K#"), std::string::npos) << lr;
  }
  EXPECT_TRUE(MatchWhole(records.back(), R"(LA\|DA\d{6}\|TI\d{6}\|)"));

  // Alive: a key request is served; the PMS's LA itself got no answer.
  // Fields this interface does not use are passed over.
  pms_.Send(Kr("1", "FO-PC1", "1012", "N", "G#4711|GN张三|KO1 2 1|$21000278100011122|K#1|"));
  const std::optional<std::string> answer = pms_.Receive();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("KA|ASOK|CT")) << *answer;
  EXPECT_EQ(FieldOf(*answer, "WS"), "FO-PC1");
  EXPECT_EQ(FieldOf(*answer, "KC"), "1");
  EXPECT_EQ(FieldOf(*answer, "G#"), "4711");
  // The card was written for room 12 of floor 01 in building 01, until 11:00.
  const std::vector<std::string> made = Journal("WrenSim.log", "makecard");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(made[0].find("20" + DepartureDate() + "1100"), std::string::npos) << made[0];
  EXPECT_NE(Log().find("FIAS< KR|"), std::string::npos);
  EXPECT_NE(LogWith("FIAS> KA|ASOK").find("FIAS> KA|ASOK"), std::string::npos);
}

TEST_F(FiasTest, WithoutLinkStartFromThePmsTheInterfaceSendsItsOwnAfterThreeSeconds) {
  Assemble();
  StartLink();
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string> first = pms_.Receive(6s);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("LS|DA")) << *first;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
  // The PMS answers with LS: the description follows, and the link comes up.
  pms_.Send("LS|DA261216|TI120000|");
  EXPECT_TRUE(pms_.ReceiveId("LD"));
  EXPECT_TRUE(pms_.ReceiveId("LA"));
  pms_.Send("LA|DA261216|TI120001|");
  pms_.Send(Kr("1", "W1", "1012"));
  const std::optional<std::string> answer = pms_.Receive();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("KA|ASOK|")) << *answer;
}

// A key request that comes while the link is being started (again) waits for the
// PMS's LA, and is answered once the link is up.
TEST_F(FiasTest, KeyRequestsDuringTheLinkStartAreAnsweredOnceTheLinkIsUp) {
  Assemble();
  StartLink();
  pms_.Send("LS|DA261216|TI120000|");
  ASSERT_TRUE(pms_.ReceiveId("LA"));
  pms_.Send(Kr("1", "W1", "1012"));  // before the PMS's LA
  EXPECT_FALSE(pms_.Receive(1s));
  EXPECT_TRUE(Journal("WrenSim.log", "makecard").empty());
  pms_.Send("LA|DA261216|TI120001|");
  const std::optional<std::string> answer = pms_.Receive();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("KA|ASOK|")) << *answer;
  EXPECT_EQ(FieldOf(*answer, "WS"), "W1");
  EXPECT_EQ(Journal("WrenSim.log", "makecard").size(), 1u);
  // The same in the middle of a session: the PMS starts the link again.
  pms_.Send("LS|DA261216|TI120002|");
  ASSERT_TRUE(pms_.ReceiveId("LA"));
  pms_.Send(Kr("1", "W2", "1012", "D"));
  EXPECT_FALSE(pms_.Receive(1s));
  pms_.Send("LA|DA261216|TI120003|");
  const std::optional<std::string> again = pms_.Receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(FieldOf(*again, "WS"), "W2") << *again;
  EXPECT_EQ(FieldOf(*again, "AS"), "OK") << *again;
}

// Requests that cannot be carried out get one answer each, at once, without a card;
// malformed records and unknown ones get none, and the link stays up.
TEST_F(FiasTest, BadRequestsAreAnsweredAndMalformedRecordsDropped) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  struct Case {
    const char* name;
    std::string request;
    std::string status;  // empty: no answer at all
  };
  const std::string gd = DepartureDate();
  const Case cases[] = {
      {"unknown key coder", "KR|KC01|KTN|RN1012|WSW1|GD" + gd + "|", "UR"},
      {"no workstation", "KR|KC1|KTN|RN1012|GD" + gd + "|", "UR"},
      {"no key coder", "KD|WSW1|RN1012|", "UR"},
      {"no key type", "KR|KC1|RN1012|WSW1|GD" + gd + "|", "UR"},
      {"unknown key type", "KR|KC1|KTX|RN1012|WSW1|GD" + gd + "|", "UR"},
      {"no room", "KR|KC1|KTN|WSW1|GD" + gd + "|", "UR"},
      {"no departure", "KR|KC1|KTN|RN1012|WSW1|", "UR"},
      {"bad departure date", "KR|KC1|KTN|RN1012|WSW1|GD261332|", "UR"},
      {"bad departure time", "KR|KC1|KTN|RN1012|WSW1|GD" + gd + "|DT25:00|", "UR"},
      {"bad arrival", "KR|KC1|KTN|RN1012|WSW1|GA2612|GD" + gd + "|", "UR"},
      {"departure past", "KR|KC1|KTN|RN1012|WSW1|GD200101|", "UR"},
      {"unknown room", "KR|KC1|KTN|RN1013|WSW1|GD" + gd + "|", "NG"},
      {"leading zero is data", "KR|KC1|KTN|RN101|WSW1|GD" + gd + "|", "NG"},
      {"key change", "KM|KC1|WSW1|RN1012|G#1|", "UR"},
      {"one-shot key", "KR|KC1|KTO|RN1012|WSW1|GD" + gd + "|", "UR"},
      {"two keys", "KR|KC1|KTN|RN1012|WSW1|GD" + gd + "|K#2|", "UR"},
      {"departure before arrival",
       "KR|KC1|KTN|RN1012|WSW1|GA" + DepartureDate(5) + "|GD" + gd + "|", "UR"},
      {"check-out of an unknown room", "KD|KC1|WSW1|RN1013|", "NG"},
      {"check-out without a room", "KD|KC1|WSW1|", "UR"},
      {"unknown record", "XX|KC1|WSW1|", ""},
      {"database swap", "DS|DA261216|TI120000|", ""},
      // Records that cannot be read as they stand, whose WS and KC can: UR, no card.
      {"no field separator at the end", "KR|KC1|KTN|RN1012|WSW1", "UR"},
      {"an empty field", "KR|KC1|KTN||RN1012|WSW1|GD" + gd + "|", "UR"},
      {"a one-character field", "KR|KC1|KTN|R|RN1012|WSW1|GD" + gd + "|", "UR"},
      {"a NUL byte", std::string("KR|KC1|KTN|RN10") + '\0' + "12|WSW1|GD" + gd + "|", "UR"},
      {"key count twice", "KR|KC1|KTN|RN1012|WSW1|GD" + gd + "|K#1|K#5|", "UR"},
      {"key type twice", "KR|KC1|KTN|KTO|RN1012|WSW1|GD" + gd + "|", "UR"},
      {"workstation twice", "KR|KC1|KTN|RN1012|WSO7|WSO8|GD" + gd + "|", "UR"},
      {"check-out without its last separator", "KD|KC1|WSW1|RN1012", "UR"},
      {"key read with an empty field", "KZ|KC1||WSW1|", "UR"},
      // Not answerable: no workstation that can be read.
      {"NUL in the workstation", std::string("KR|KC1|KTN|RN1012|WSW") + '\0' + "1|GD" + gd + "|",
       ""},
      {"no workstation and an empty field", "KR|KC1||RN1012|", ""},
  };
  for (const Case& c : cases) {
    pms_.Send(c.request);
    const std::optional<std::string> answer = pms_.Receive(c.status.empty() ? 500ms : 5s);
    if (c.status.empty()) {
      EXPECT_FALSE(answer) << c.name << ": " << *answer;
      continue;
    }
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(FieldOf(*answer, "AS"), c.status) << c.name << ": " << *answer;
    EXPECT_FALSE(FieldOf(*answer, "CT").empty()) << c.name;
    EXPECT_EQ(FieldOf(*answer, "WS"), FieldOf(c.request, "WS")) << c.name;
    EXPECT_EQ(FieldOf(*answer, "KC"), FieldOf(c.request, "KC")) << c.name;
  }
  // What was wrong is in the log.
  const std::string log = Log();
  for (const char* fault : {"记录未以|结束", "空字段(||)", "字段名只有一个字符", "含有控制字符",
                            "字段K#重复", "字段KT重复", "字段WS重复", "无法应答"})
    EXPECT_NE(log.find(fault), std::string::npos) << fault;
  EXPECT_TRUE(Journal("WrenSim.log", "makecard").empty());

  // Framing: a record split across writes, one cut short by a new STX, one without ETX
  // at the end of a write: only the whole records count.
  const std::string kr = Kr("1", "W2", "0101", "N", "G#9|");
  pms_.SendBytes("\x02" + kr.substr(0, 9));
  std::this_thread::sleep_for(100ms);
  pms_.SendBytes(kr.substr(9) + "\x03\x02KR|KC1|KTN|RN1012|WSCUT|\x02" + kr + "\x03\x02KD|KC1");
  const std::optional<std::string> first = pms_.Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(FieldOf(*first, "WS"), "W2");
  const std::optional<std::string> second = pms_.Receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(FieldOf(*second, "WS"), "W2");
  EXPECT_FALSE(pms_.Receive(500ms));
  EXPECT_EQ(Journal("WrenSim.log", "makecard").size(), 2u);
  EXPECT_NE(Log().find("FIAS记录丢弃"), std::string::npos);
  EXPECT_TRUE(link_->Alive());
}

TEST_F(FiasTest, LinkStartInMidSessionIsAnsweredAgainAndUnsolicitedAliveToo) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  pms_.Send("LA|DA261216|TI120002|");  // not an answer to anything of ours
  const std::optional<std::string> alive = pms_.Receive();
  ASSERT_TRUE(alive);
  EXPECT_TRUE(alive->starts_with("LA|"));
  const std::vector<std::string> again = pms_.LinkStart();
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(again.front().starts_with("LD|"));
  EXPECT_TRUE(again.back().starts_with("LA|"));
  // The LA that closed the new start is not answered; key requests flow again.
  pms_.Send("KD|KC1|WSW1|");
  const std::optional<std::string> answer = pms_.Receive();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("KA|")) << *answer;
}

TEST_F(FiasTest, AliveCheckIsAnLinkStartWhoseAliveAnswerIsNotAnswered) {
  Assemble();
  TFiasLink::TTimes times = ShortTimes();
  times.Alive = 500ms;
  StartLink(times);
  pms_.LinkStart();
  const std::optional<std::string> check = pms_.Receive(3s);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->starts_with("LS|")) << *check;
  pms_.Send("LA|DA261216|TI120003|");
  // The next record is the next check, not an answer to the LA.
  const std::optional<std::string> next = pms_.Receive(3s);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->starts_with("LS|")) << *next;
  // A check that is never answered drops the link; the interface connects again.
  EXPECT_TRUE(pms_.Ended(6s));
  EXPECT_TRUE(pms_.Accept());
}

TEST_F(FiasTest, LinkTimeoutWithoutTheAliveAnswerDropsAndReconnects) {
  Assemble();
  TFiasLink::TTimes times = ShortTimes();
  times.LinkTimeout = 1s;
  StartLink(times);
  pms_.Send("LS|DA261216|TI120000|");
  ASSERT_TRUE(pms_.ReceiveId("LA"));
  EXPECT_TRUE(pms_.Ended(5s));
  ASSERT_TRUE(pms_.Accept());
  EXPECT_EQ(pms_.LinkStart().front().substr(0, 3), "LD|");
  EXPECT_NE(Log().find("FIAS链路已断开"), std::string::npos);
}

TEST_F(FiasTest, LinkEndFromThePmsIsAnsweredAndThePmsComingBackIsLinkedAgain) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  pms_.Send("LE|DA261216|TI120000|");
  const std::optional<std::string> end = pms_.Receive();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->starts_with("LE|")) << *end;
  EXPECT_TRUE(pms_.Ended());
  // The PMS goes away for a while; the interface keeps trying and links once it is back.
  pms_.Close();
  std::this_thread::sleep_for(700ms);
  pms_.Listen();
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012"));
  const std::optional<std::string> answer = pms_.Receive();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("KA|ASOK|")) << *answer;
}

TEST_F(FiasTest, StopSendsLinkEndAndWaitsForTheAnswer) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  std::thread stopper([&] {
    keys_->Stop();
    link_->Stop();
  });
  const std::optional<std::string> end = pms_.Receive();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->starts_with("LE|")) << *end;
  pms_.Send("LE|DA261216|TI120000|");
  EXPECT_TRUE(pms_.Ended(3s));
  stopper.join();
  EXPECT_FALSE(link_->Alive());
}

// Several requests for one encoder are carried out in arrival order, one at a time, and
// a full queue is said as busy: every request gets exactly one answer.
TEST_F(FiasTest, OneEncoderTakesRequestsInOrderAndSaysBusyWhenItsQueueIsFull) {
  Assemble();
  SetEncoder("WrenSim.ini", "DelayMs", "200");
  StartLink();
  pms_.LinkStart();
  std::string burst;
  const int count = static_cast<int>(TFiasKeyService::kQueueLimit) + 3;
  for (int i = 0; i < count; ++i)
    burst += "\x02" + Kr("1", "WS" + std::to_string(i), "1012", i == 0 ? "N" : "D") + "\x03";
  pms_.SendBytes(burst);
  std::vector<std::string> ok, busy;
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> answer = pms_.Receive(20s);
    ASSERT_TRUE(answer) << i;
    (FieldOf(*answer, "AS") == "OK" ? ok : busy).push_back(FieldOf(*answer, "WS"));
  }
  EXPECT_FALSE(pms_.Receive(500ms));
  EXPECT_GE(busy.size(), 1u);
  EXPECT_EQ(ok.size() + busy.size(), std::size_t(count));
  // The ones served, in the order they came.
  std::vector<std::string> sorted = ok;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(2)) < std::stoi(b.substr(2));
  });
  EXPECT_EQ(ok, sorted);
  EXPECT_EQ(Journal("WrenSim.log", "makecard").size(), ok.size());
}

// The assembled system: two encoders on two ports, one card counter, requests for the
// two at the same time, a card read back with what its issue record says.
TEST_F(FiasTest, TwoEncodersServeAtTheSameTimeWithOneCardCounter) {
  Assemble("[Encoder2]\r\nKeyCoder=2\r\nPortName=COM2\r\n");
  SetEncoder("WrenSim.ini", "DelayMs", "2000");
  system_->StartFias(nullptr);
  ASSERT_TRUE(system_->FiasRunning());
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  pms_.Send(Kr("1", "DESK1", "1012", "N", "G#100|GN李四|"));
  pms_.Send(Kr("2", "DESK2", "0101", "N", "G#200|"));
  const std::optional<std::string> first = pms_.Receive(15s);
  const std::optional<std::string> second = pms_.Receive(15s);
  ASSERT_TRUE(first && second);
  // Encoder 1 takes 2 s a card: encoder 2's answer comes first.
  EXPECT_EQ(FieldOf(*first, "KC"), "2") << *first;
  EXPECT_EQ(FieldOf(*second, "KC"), "1") << *second;
  EXPECT_EQ(FieldOf(*first, "AS"), "OK");
  EXPECT_EQ(FieldOf(*second, "AS"), "OK");
  // Each encoder has its own card; the numbers differ.
  const std::vector<std::string> made1 = Journal("WrenSim.log", "makecard");
  const std::vector<std::string> made2 = Journal("WrenSim-COM2.log", "makecard");
  ASSERT_EQ(made1.size(), 1u);
  ASSERT_EQ(made2.size(), 1u);
  EXPECT_NE(made1[0], made2[0]);
  EXPECT_EQ(IniFile(dir_ / "Option.ini").ReadInteger("DoorlockOption", "CurrentCardNo", 0), 3);

  // Read back on encoder 1: the room as the PMS knows it, the guest, the departure.
  SetEncoder("WrenSim.ini", "DelayMs", "0");
  pms_.Send("KZ|DA261216|TI125208|KC1|WSDESK1|");
  const std::optional<std::string> read = pms_.Receive(10s);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->starts_with("KZ|ASOK|")) << *read;
  EXPECT_EQ(FieldOf(*read, "RN"), "1012");
  EXPECT_EQ(FieldOf(*read, "GN"), "李四");
  EXPECT_EQ(FieldOf(*read, "GD"), DepartureDate());
  EXPECT_EQ(FieldOf(*read, "DT"), "11:00");
  EXPECT_EQ(FieldOf(*read, "G#"), "100");
  // Erased, the card reads as no card of ours.
  pms_.Send("KD|KC1|WSDESK1|RN1012|");
  ASSERT_TRUE(pms_.Receive(10s));
  pms_.Send("KZ|KC1|WSDESK1|");
  const std::optional<std::string> blank = pms_.Receive(10s);
  ASSERT_TRUE(blank);
  EXPECT_NE(FieldOf(*blank, "AS"), "OK") << *blank;

  system_->StopServer();
  EXPECT_TRUE(pms_.ReceiveId("LE", 5s));
  system_->ClosePort();
  EXPECT_EQ(Journal("WrenSim-COM2.log", "closecomm").size(), 1u);
}

// A further encoder whose host dies while it loads the library: the start-up goes on
// and the first encoder serves; the log says why; the further encoder's key requests
// are answered RY while its host is tried again at each, and once its library loads,
// the host that starts opens its port and it serves.
TEST_F(FiasTest, AFurtherEncoderThatCannotStartIsTriedAgainWhileTheOthersServe) {
  const std::string dying =
      ReplaceEvery(std::string(TWrenLibrary::FileName), "WrenDll", "WrenDllDying");
  Assemble("[Encoder2]\r\nKeyCoder=2\r\nPortName=COM2\r\nLibrary=" + dying + "\r\n");
  std::filesystem::copy_file(BuildFiles::kWrenDllHardToLoad, dir_ / dying);
  WriteBytes(dir_ / (dying + ".load"), "die\n");
  ASSERT_NO_THROW(system_->StartFias(nullptr));
  ASSERT_TRUE(system_->FiasRunning());
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();

  pms_.Send(Kr("2", "DESK2", "0101", "N", "G#200|"));
  const std::optional<std::string> refused = pms_.Receive(15s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(FieldOf(*refused, "AS"), "RY") << *refused;
  EXPECT_EQ(FieldOf(*refused, "KC"), "2") << *refused;
  pms_.Send(Kr("1", "DESK1", "1012", "N", "G#100|"));
  EXPECT_EQ(FieldOf(pms_.Receive(15s).value_or(""), "AS"), "OK");
  const std::string cannot = "编码器主机无法启动(下次调用时重试): Cannot load the library \"" +
                             PathText(dir_ / dying) + "\": the encoder host";
  EXPECT_NE(Log().find(cannot), std::string::npos) << Log();

  // The library put right (it loads now): the next request starts a host, which opens
  // the port and cuts the card.
  std::filesystem::remove(dir_ / (dying + ".load"));
  pms_.Send(Kr("2", "DESK2", "0101", "N", "G#200|"));
  const std::optional<std::string> made = pms_.Receive(15s);
  ASSERT_TRUE(made);
  EXPECT_EQ(FieldOf(*made, "AS"), "OK") << *made;
  EXPECT_EQ(FieldOf(*made, "KC"), "2") << *made;
  const std::string log = Log();
  const std::size_t started =
      log.find("编码器主机已启动，原因: 上次无法启动: " + cannot.substr(cannot.find("Cannot")));
  ASSERT_NE(started, std::string::npos) << log;
  const std::string line = log.substr(started, log.find('\n', started) - started);
  EXPECT_TRUE(line.ends_with("；打开串口 r=0\r") || line.ends_with("；打开串口 r=0")) << line;
}

// A key request carries no check-in time: the room's start is kept on the lock side, so
// a duplicate opens from the new key's start and the guest's first card keeps working,
// whether the local database's own start rule is on or not.
class FiasStartTest : public FiasTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FiasStartTest, ADuplicateKeyCopiesTheNewKeysStartAndCardsCutAheadOpenOnTheArrivalDay) {
  Assemble("", "ArrivalTime=14:00\r\n",
           std::string("UseNativeDoorlockDb=") + (GetParam() ? "1" : "0") +
               "\r\nSaveDoorlockRecord=1\r\n");
  StartLink();
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012", "N"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  // Later in the day (the delay stands in for the hours between): a duplicate.
  SysOption->DelayMinutes = 90;
  pms_.Send(Kr("1", "W1", "1012", "D"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  // A one-shot key is refused and leaves the room's start as it was.
  pms_.Send(Kr("1", "W1", "1012", "O"));
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "UR");
  pms_.Send(Kr("1", "W1", "1012", "D"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");

  // Keys for a group arriving tomorrow, cut tonight: from tomorrow 14:00, and the
  // duplicate the same.
  const std::string tomorrow = DepartureDate(1);
  pms_.Send(Kr("1", "W1", "0101", "N", "GA" + tomorrow + "|"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  pms_.Send(Kr("1", "W1", "0101", "D"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");

  const std::vector<std::string> made = Journal("WrenSim.log", "makecard");
  ASSERT_EQ(made.size(), 5u);
  const std::string first = ValidityOf(made[0]).first;
  EXPECT_FALSE(first.empty()) << made[0];
  EXPECT_EQ(ValidityOf(made[1]).first, first) << made[1];
  EXPECT_EQ(ValidityOf(made[2]).first, first) << made[2];
  EXPECT_EQ(ValidityOf(made[3]).first, "20" + tomorrow + "1400") << made[3];
  EXPECT_EQ(ValidityOf(made[4]).first, "20" + tomorrow + "1400") << made[4];
}

INSTANTIATE_TEST_SUITE_P(LocalStartRule, FiasStartTest, ::testing::Bool());

// Without a database the stored start cannot be known: a duplicate is refused, not cut
// with a start that could shut out the first card; a new key is still cut.
TEST_F(FiasTest, ADuplicateWithoutTheDatabaseIsRefused) {
  Assemble("[Database]\r\nConnection=sqlite3://db=no-such-folder-4711/none.db\r\n");
  StartLink();
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012", "D"));
  const std::optional<std::string> duplicate = pms_.Receive();
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(FieldOf(*duplicate, "AS"), "UR") << *duplicate;
  EXPECT_TRUE(Journal("WrenSim.log", "makecard").empty());
  pms_.Send(Kr("1", "W1", "1012", "N"));
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
}

// A check-out erases only the room's own card; another guest's card on the encoder is
// left alone, and no card is a failure that says so. A read without a card says why,
// with the room field present.
TEST_F(FiasTest, CheckOutErasesOnlyTheRoomsOwnCard) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  // Writing a card may erase it first.
  const std::size_t before = Journal("WrenSim.log", "deletecard").size();

  struct Case {
    std::string request;
    std::string status;
    std::size_t erased;  // deletecard calls so far
  };
  const Case cases[] = {
      {"KD|KC1|WSW1|RN0101|", "NG", 0},  // the card is room 1012's
      {"KD|KC1|WSW1|RN1012|", "OK", 1},
      {"KD|KC1|WSW1|RN1012|", "RY", 1},  // blank now: nothing read
      {"KZ|KC1|WSW1|", "RY", 1},
  };
  for (const Case& c : cases) {
    pms_.Send(c.request);
    const std::optional<std::string> answer = pms_.Receive();
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(FieldOf(*answer, "AS"), c.status) << c.request << ": " << *answer;
    EXPECT_EQ(Journal("WrenSim.log", "deletecard").size() - before, c.erased) << c.request;
    // The clear text in the system's language, never empty.
    const std::string text = FieldOf(*answer, "CT");
    EXPECT_FALSE(text.empty()) << *answer;
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char b) { return b & 0x80; })) << *answer;
    if (answer->starts_with("KZ|")) {
      EXPECT_NE(answer->find("|RN|"), std::string::npos) << *answer;
    }
  }
}

TEST_F(FiasTest, CheckOutOnlyAcknowledgedWhenTheDeskPresentsNoCard) {
  Assemble("", "KeyDelete=Acknowledge\r\n");
  StartLink();
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  const std::size_t erased = Journal("WrenSim.log", "deletecard").size();
  const std::size_t read = Journal("WrenSim.log", "readcard").size();
  pms_.Send("KD|KC1|WSW1|RN0101|");
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  EXPECT_EQ(Journal("WrenSim.log", "deletecard").size(), erased);
  EXPECT_EQ(Journal("WrenSim.log", "readcard").size(), read);
}

// Rooms not listed follow the rule: 1203 is room code 1203 on floor 12 of building 02;
// the card reads back as 1203. A number the rule does not make stays unknown.
TEST_F(FiasTest, UnlistedRoomsFollowTheNumberingRule) {
  Assemble("", "RoomDigits=2\r\nBuilding=02\r\n");
  StartLink();
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1203"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  EXPECT_TRUE(DoorlockRecordManager->GetLastCheckInTime("02121203"));
  EXPECT_EQ(ValidityOf(Journal("WrenSim.log", "makecard").back()).first.size(), 12u);
  EXPECT_NE(Journal("WrenSim.log", "makecard").back().find("|1203|"), std::string::npos);
  pms_.Send("KZ|KC1|WSW1|");
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "RN"), "1203");
  // Listed rooms win over the rule; a number of letters is no room.
  pms_.Send(Kr("1", "W1", "1012"));
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  EXPECT_TRUE(DoorlockRecordManager->GetLastCheckInTime("010112"));
  EXPECT_FALSE(
      DoorlockRecordManager->GetLastCheckInTime("02"
                                                "101012"));
  pms_.Send(Kr("1", "W1", "A12"));
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "NG");
}

// A PMS that cuts fields to a number of bytes may end one inside a two-byte character:
// the separator after it still ends the field. Fields the answer echoes come back byte
// for byte, characters of the code page or not; a line end after the record is no data.
TEST_F(FiasTest, AFieldCutInsideACharacterNeverSwallowsTheSeparator) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  const std::string name = Utf8ToGbk("张三").substr(0, 3);  // the second character cut
  const std::string workstation = "\xFF\xFE";               // no GBK character
  pms_.Send("KR|KC1|KTN|RN1012|WS" + workstation + "|GD" + DepartureDate() + "|GN" + name +
            "|DT10:00|G#7\x81|\r\n");
  const std::optional<std::string> answer = pms_.Receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(FieldOf(*answer, "AS"), "OK") << *answer;
  EXPECT_EQ(FieldOf(*answer, "WS"), workstation);
  EXPECT_EQ(FieldOf(*answer, "G#"), "7\x81");
  const std::vector<std::string> made = Journal("WrenSim.log", "makecard");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(ValidityOf(made[0]).second, "20" + DepartureDate() + "1000") << made[0];
  EXPECT_NE(Log().find("不完整的字符"), std::string::npos);
}

// Answers kept while the link was down are sent after the next link start unless they
// are older than the kept time: the PMS pairs answers by workstation and key coder,
// and a stale one could be taken for a newer request's.
TEST_F(FiasTest, KeptAnswersExpire) {
  Assemble("", "KeptAnswerSeconds=1\r\n");
  StartLink();
  pms_.LinkStart();
  pms_.Send(Kr("1", "OLD", "1012"));
  // The PMS goes before the answer is made, and comes back when it is stale.
  pms_.Close();
  std::this_thread::sleep_for(4000ms);
  pms_.Listen();
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  pms_.Send(Kr("1", "NEW", "1012", "D"));
  const std::optional<std::string> answer = pms_.Receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(FieldOf(*answer, "WS"), "NEW") << *answer;
  EXPECT_FALSE(pms_.Receive(500ms));
  EXPECT_NE(LogWith("FIAS应答已过期").find("FIAS应答已过期"), std::string::npos) << Log();
}

// The stop waits for an encoder call that never returns no longer than the server
// waits for its connections: the request is answered, LE is sent, and the stop says
// that a call was abandoned.
TEST_F(FiasTest, TheStopAnswersAnEncoderCallThatNeverReturns) {
  // No call time-out, and a card that takes longer than the stop may wait.
  Assemble("[Encoder]\r\nCallTimeoutSeconds=0\r\n");
  SetEncoder("WrenSim.ini", "DelayMs", "6000");
  system_->ClosePortWait = 3s;
  system_->StartFias(nullptr);
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012"));
  std::this_thread::sleep_for(500ms);  // the call has begun
  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] { EXPECT_THROW(system_->StopServer(), TServerStopTimeout); });
  const std::optional<std::string> answer = pms_.ReceiveId("KA", 20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(FieldOf(*answer, "AS"), "RY") << *answer;
  // The desk must not cut another card blindly: this one may be on the encoder yet.
  EXPECT_NE(GbkToUtf8(FieldOf(*answer, "CT")).find("卡可能已写"), std::string::npos) << *answer;
  EXPECT_TRUE(pms_.ReceiveId("LE", 10s));
  pms_.Send("LE|DA261216|TI120000|");
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 11s);
  EXPECT_TRUE(system_->ThreadsOutlived());
  // The call ends later; its answer is not sent again.
  for (int i = 0; i < 300 && Journal("WrenSim.log", "makecard").empty(); ++i)
    std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(pms_.ReceiveId("KA", 500ms));
}

// A card still being written when the stop comes is answered as it ends, within the
// wait for the encoder's port to close: the desk is told OK, not "try again" for a
// card that is then written all the same.
TEST_F(FiasTest, TheStopAnswersACardInProgressAsItIsWritten) {
  Assemble();
  // Erase and write take 6 s, longer than the server's own stop wait.
  SetEncoder("WrenSim.ini", "DelayMs", "3000");
  system_->StartFias(nullptr);
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012"));
  std::this_thread::sleep_for(500ms);  // the call has begun
  std::thread stopper([&] { system_->StopServer(); });
  const std::optional<std::string> answer = pms_.ReceiveId("KA", 20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(FieldOf(*answer, "AS"), "OK") << *answer;
  EXPECT_TRUE(pms_.ReceiveId("LE", 10s));
  pms_.Send("LE|DA261216|TI120000|");
  stopper.join();
  EXPECT_FALSE(system_->ThreadsOutlived());
  EXPECT_EQ(Journal("WrenSim.log", "makecard").size(), 1u);
}

// A PMS that sends and never reads: what is kept for it is bounded, in answers and in
// bytes, however often it links again. Each time the bound is passed the link is
// dropped, the oldest kept answers expire, counted in a line now and then (not one
// each), and what is left is sent, in order, after a link start with a PMS that reads.
TEST_F(FiasTest, WhatIsKeptForAPmsThatDoesNotReadIsBoundedAcrossLinks) {
  Assemble();
  pms_.Close();
  pms_.Listen(4096);
  StartLink();
  // Far more answers than the buffers between the two hold, all made at once (an
  // unknown key coder).
  const int count = 6000;
  const auto burst = [&](int first) {
    std::string bytes;
    for (int i = first; i < first + count; ++i)
      bytes += "\x02KZ|KC9|WS" + std::to_string(i) + "|\x03";
    pms_.SendBytes(bytes);
  };
  const auto drops = [&] {
    const std::string log = Log();
    int n = 0;
    for (std::size_t at = log.find("对方不读取数据"); at != std::string::npos;
         at = log.find("对方不读取数据", at + 1))
      ++n;
    return n;
  };
  const auto awaitDrops = [&](int n) {
    for (int i = 0; i < 300 && drops() < n; ++i)
      std::this_thread::sleep_for(100ms);
    return drops() >= n;
  };
  // Not reading: the link is dropped. The PMS links again, reads its link start and
  // no more, and asks as fast as before: dropped again.
  pms_.LinkStart();
  burst(0);
  ASSERT_TRUE(awaitDrops(1)) << "the link was not dropped";
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  burst(100000);
  ASSERT_TRUE(awaitDrops(2)) << "the link was not dropped again";
  const std::optional<Groups> expired =
      SearchFirst(LogWith("FIAS应答已过期"), R"(FIAS应答已过期, (\d+)条未发送)");
  ASSERT_TRUE(expired);
  EXPECT_GT(std::stoi((*expired)[1]), 0);

  // A PMS that reads gets what is left: at most the bound, in the order of the
  // requests, ending with the last request read before the drop.
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  std::vector<int> answered;
  while (std::optional<std::string> record = pms_.Receive(3s))
    if (record->starts_with("KZ|"))
      answered.push_back(std::stoi(FieldOf(*record, "WS")));
  ASSERT_FALSE(answered.empty());
  EXPECT_LE(answered.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end()));
  EXPECT_EQ(std::adjacent_find(answered.begin(), answered.end()), answered.end());
  int lastRead = -1;
  const std::string all = Log();
  for (const Groups& request : SearchEvery(all, R"(FIAS< KZ\|KC9\|WS(\d+)\|)"))
    lastRead = std::max(lastRead, std::stoi(request[1]));
  EXPECT_GT(lastRead, 100000);
  EXPECT_EQ(answered.back(), lastRead);
  // The answers lost are counted, in a few lines.
  keys_->Stop();
  link_->Stop();
  const std::string log = Log();
  const std::size_t countLines = SearchEvery(log, "FIAS应答已过期").size();
  EXPECT_GE(countLines, 1u);
  EXPECT_LE(countLines, 10u);
  EXPECT_EQ(log.find("FIAS应答未能发送: KZ"), std::string::npos);
  EXPECT_EQ(log.find("应答暂存: KZ"), std::string::npos);
}

// A PMS that answers every LA with an LA (one simulator does): an LA that answers
// nothing of ours is answered once an alive period, one that answers ours never, and
// those not answered are counted in the log.
TEST_F(FiasTest, AnAliveThatAnswersNothingOfOursIsAnsweredOnceAnAlivePeriod) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  pms_.Send("LA|DA261216|TI120002|");
  const std::optional<std::string> alive = pms_.Receive();
  ASSERT_TRUE(alive);
  EXPECT_TRUE(alive->starts_with("LA|")) << *alive;
  // The PMS answers our LA, and goes on sending LA.
  std::string bounce;
  for (int i = 0; i < 50; ++i)
    bounce += "\x02LA|DA261216|TI120003|\x03";
  pms_.SendBytes(bounce);
  EXPECT_FALSE(pms_.Receive(1500ms));
  // The link still serves.
  pms_.Send("KD|KC1|WSW1|RN1013|");
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "NG");
  keys_->Stop();
  link_->Stop();
  const std::optional<Groups> counted = SearchFirst(Log(), R"((\d+)条LA未回应)");
  ASSERT_TRUE(counted) << Log();
  EXPECT_EQ((*counted)[1], "49");
}

// A PMS that answers our LS with LA knows the link already: the interface sends its
// LD, LRs and LA to finish the start, and key requests flow.
TEST_F(FiasTest, APmsThatAnswersOurLinkStartWithAliveGetsTheDescription) {
  Assemble();
  StartLink();
  const std::optional<std::string> start = pms_.Receive(6s);
  ASSERT_TRUE(start);
  ASSERT_TRUE(start->starts_with("LS|")) << *start;
  pms_.Send("LA|DA261216|TI120000|");
  const std::optional<std::string> description = pms_.Receive();
  ASSERT_TRUE(description);
  EXPECT_TRUE(description->starts_with("LD|")) << *description;
  ASSERT_TRUE(pms_.ReceiveId("LA"));
  pms_.Send(Kr("1", "W1", "1012"));
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  EXPECT_TRUE(link_->Alive());
}

// A PMS that never answers our LS: after the wait the interface sends LD, LRs and LA
// anyway; a PMS that answers neither is given up and connected to again.
TEST_F(FiasTest, APmsThatNeverAnswersOurLinkStartGetsTheDescriptionBeforeTheLinkIsGivenUp) {
  Assemble();
  TFiasLink::TTimes times = ShortTimes();
  times.LinkTimeout = 1s;
  StartLink(times);
  ASSERT_TRUE(pms_.ReceiveId("LS", 6s));
  const std::optional<std::string> description = pms_.Receive(3s);
  ASSERT_TRUE(description);
  EXPECT_TRUE(description->starts_with("LD|")) << *description;
  ASSERT_TRUE(pms_.ReceiveId("LA"));
  pms_.Send("LA|DA261216|TI120000|");
  pms_.Send(Kr("1", "W1", "1012"));
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");

  // The next connection gets no answer at all: LS, then LD, LRs, LA, then the end.
  pms_.Close();
  pms_.Listen();
  ASSERT_TRUE(pms_.Accept());
  ASSERT_TRUE(pms_.ReceiveId("LS", 6s));
  ASSERT_TRUE(pms_.ReceiveId("LD", 3s));
  EXPECT_TRUE(pms_.Ended(5s));
  EXPECT_TRUE(pms_.Accept());
}

// An answer written to the socket is kept until the PMS shows that it read past it:
// a PMS that resets before reading gets it after the next link start. A kept answer
// goes when a newer request from the same workstation and key coder comes, so that it
// is never taken for the newer one's.
TEST_F(FiasTest, AnAnswerThePmsMayNotHaveReadIsSentOnTheNextLinkUnlessANewerRequestCame) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012", "N", "G#1|"));
  // Written (and logged as sent), never read: the PMS resets.
  ASSERT_NE(LogWith("FIAS> KA|ASOK").find("FIAS> KA|ASOK"), std::string::npos);
  pms_.Close();
  pms_.Listen();
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  const std::optional<std::string> kept = pms_.Receive();
  ASSERT_TRUE(kept);
  EXPECT_EQ(FieldOf(*kept, "WS"), "W1") << *kept;
  EXPECT_EQ(FieldOf(*kept, "G#"), "1") << *kept;
  EXPECT_NE(Log().find("1条应答已发送而对方未确认收到"), std::string::npos);

  // The same again; this time the PMS asks anew from W1 before its link start ends.
  ASSERT_NE(LogWith("FIAS> KA|ASOK|CT发卡成功|KC1|WSW1|G#1").find("G#1"), std::string::npos);
  pms_.Close();
  pms_.Listen();
  ASSERT_TRUE(pms_.Accept());
  pms_.Send("LS|DA261216|TI120000|");
  ASSERT_TRUE(pms_.ReceiveId("LA"));
  pms_.Send(Kr("1", "W1", "1012", "D", "G#2|"));
  pms_.Send("LA|DA261216|TI120001|");
  const std::optional<std::string> newer = pms_.Receive();
  ASSERT_TRUE(newer);
  EXPECT_EQ(FieldOf(*newer, "G#"), "2") << *newer;
  EXPECT_FALSE(pms_.Receive(1s));
  EXPECT_NE(Log().find("FIAS暂存的应答已作废"), std::string::npos);
}

// The PMS's clock, from the date and time of its LS and LA: a difference beyond the
// setting is said once a connection.
TEST_F(FiasTest, APmsClockFarFromOursIsSaidOnceALink) {
  Assemble();
  StartLink();
  const auto stamp = [](std::chrono::minutes off) {
    const DateTimeParts p = SplitDateTime(Now() + off);
    char text[32];
    std::snprintf(text, sizeof text, "DA%02d%02d%02d|TI%02d%02d%02d|", p.year % 100, p.month, p.day,
                  p.hour, p.minute, p.second);
    return std::string(text);
  };
  pms_.Send("LS|" + stamp(2min));
  ASSERT_TRUE(pms_.ReceiveId("LA"));
  pms_.Send("LA|" + stamp(2min));
  pms_.Send("KD|KC1|WSW1|RN1013|");
  ASSERT_TRUE(pms_.Receive());
  EXPECT_EQ(Log().find("FIAS对方的时钟"), std::string::npos);
  for (int i = 0; i < 2; ++i) {
    pms_.Send("LS|" + stamp(-20min));
    ASSERT_TRUE(pms_.ReceiveId("LA"));
    pms_.Send("LA|" + stamp(-20min));
  }
  pms_.Send("KD|KC1|WSW1|RN1013|");
  ASSERT_TRUE(pms_.Receive());
  const std::vector<Groups> said =
      SearchEvery(Log(), R"(FIAS对方的时钟\([^)]*\)与本机相差(\d+)分钟)");
  ASSERT_EQ(said.size(), 1u) << Log();
  EXPECT_EQ(said[0][1], "20");
}

// With an authentication key the LD carries RT and the cryptogram of the PMS's link
// start stamp, a fresh one at every start; the PMS's LC is read and logged; the key
// is never logged.
TEST_F(FiasTest, WithAnAuthKeyTheDescriptionCarriesTheCryptogramOfTheLinkStart) {
  Assemble("", "AuthKey=FidCrypt0S|GVDpVnl6qYlTQXQJZxXdbw==\r\n");
  StartLink();
  const std::string key = *ParseFiasAuthKey("FidCrypt0S|GVDpVnl6qYlTQXQJZxXdbw==");
  std::vector<std::string> cryptograms;
  for (const char* start : {"LS|DA170831|TI102201|", "LS|DA170831|TI102201|"}) {
    pms_.Send(start);
    const std::optional<std::string> description = pms_.ReceiveId("LD");
    ASSERT_TRUE(description);
    EXPECT_EQ(FieldOf(*description, "RT"), "4") << *description;
    const std::string cryptogram = FieldOf(*description, "CG");
    EXPECT_EQ(FiasCryptogramStamp(key, cryptogram), "170831102201") << cryptogram;
    cryptograms.push_back(cryptogram);
    ASSERT_TRUE(pms_.ReceiveId("LA"));
  }
  EXPECT_NE(cryptograms[0], cryptograms[1]);
  pms_.Send("LC|DA170831|TI102202|RP116|A28.10.2.20|A31.13|A9IFC8 PMS Simulation|");
  pms_.Send("LA|DA170831|TI102202|");
  pms_.Send("KD|KC1|WSW1|RN1013|");
  ASSERT_TRUE(pms_.Receive());
  const std::string log = Log();
  EXPECT_NE(log.find("FIAS链路配置(LC): RP=116 A2=8.10.2.20 A3=1.13 A9=IFC8 PMS Simulation"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("GVDpVnl6qYlTQXQJZxXdbw"), std::string::npos);
}

// A PMS that sends LS again and again gets a few answers a second, and the log counts
// the link records instead of writing each.
TEST_F(FiasTest, ALinkStartFloodIsAnsweredAFewTimesASecondAndCountedInTheLog) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  std::string flood;
  for (int i = 0; i < 200; ++i)
    flood += "\x02LS|DA261216|TI120000|\x03";
  pms_.SendBytes(flood);
  int descriptions = 0;
  while (std::optional<std::string> record = pms_.Receive(1500ms))
    descriptions += record->starts_with("LD|") ? 1 : 0;
  EXPECT_GE(descriptions, 1);
  EXPECT_LE(descriptions, 6);
  keys_->Stop();
  link_->Stop();
  const std::string log = Log();
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 100);
  EXPECT_NE(log.find("条链路记录(LS/LA/LD/LR)未逐条记录"), std::string::npos);
  EXPECT_NE(log.find("条LS未回应"), std::string::npos);
}

// A reservation number written by the XML path may hold what a link field cannot: it
// is cleaned before it goes out, so the record stays whole.
TEST_F(FiasTest, AReservationFromTheDatabaseIsCleanedForTheLink) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  const std::optional<Groups> issued = SearchFirst(Log(), R"(CardNo=(\d+))");
  ASSERT_TRUE(issued);
  const std::string cardNo = (*issued)[1];
  DoorlockRecordManager->AddIssueCardRecord("R|1\x02", cardNo, "010112", 1, Now(), Now(),
                                            Now() + std::chrono::days(1), false, "",
                                            Now() + std::chrono::hours(1));
  pms_.Send("KZ|KC1|WSW1|");
  const std::optional<std::string> read = pms_.Receive();
  ASSERT_TRUE(read);
  EXPECT_EQ(FieldOf(*read, "G#"), "R 1 ") << *read;
  EXPECT_EQ(FieldOf(*read, "RN"), "1012") << *read;
}

// A PMS host that vanishes sends nothing more: TCP keep-alive on the link notices it.
// The system's table of TCP connections shows the keep-alive timer (2) armed on the
// interface's side of an idle link.
TEST_F(FiasTest, TheLinkHasTcpKeepAlive) {
  Assemble();
  StartLink();
  pms_.LinkStart();
  std::ifstream table("/proc/net/tcp");
  if (!table)
    GTEST_SKIP() << "NOT RUN: this system has no /proc/net/tcp to show the timers";
  char port[8];
  std::snprintf(port, sizeof port, "%04X", pms_.Port());
  std::string timer;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, tr;
    fields >> slot >> local >> remote >> state >> queues >> tr;
    if (remote.ends_with(std::string(":") + port))
      timer = tr.substr(0, 2);
  }
  EXPECT_EQ(timer, "02");
}

// Without issue records no card can be named: the start says so once.
TEST_F(FiasTest, WithoutIssueRecordsTheStartSaysThatEveryKeyReadIsNotFound) {
  Assemble("", "", "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=0\r\n");
  testing::internal::CaptureStderr();
  system_->StartFias(nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("every FIAS key read (KZ) is answered NG"), std::string::npos) << said;
  EXPECT_NE(Log().find("FIAS读卡(KZ)一律应答NG"), std::string::npos);
  ASSERT_TRUE(pms_.Accept());
  pms_.LinkStart();
  pms_.Send(Kr("1", "W1", "1012"));
  ASSERT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "OK");
  pms_.Send("KZ|KC1|WSW1|");
  EXPECT_EQ(FieldOf(pms_.Receive().value_or(""), "AS"), "NG");
}

}  // namespace
