// Runs the built fias-pms in the background and plays the interface against it over
// loopback: a client that connects to it and sends and receives framed records.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/FiasOptionUnit.h"
#include "fias/FiasAuthentication.h"
#include "fias/FiasFraming.h"
#include "platform/DateTime.h"
#include "platform/ExecutablePath.h"
#include "platform/TextEncoding.h"
#include "support/Pattern.h"
#include "support/TempDir.h"

namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// How long the client waits for a record before it gives up: a bound for a broken
// tool, never reached when it works.
constexpr auto kPatience = 20s;

std::string Quoted(const std::string& argument) {
  std::string quoted = "'";
  for (const char c : argument)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "output ends in half a line";
  return lines;
}

// `line` with the date and time of a link record (|DAyymmdd|TIhhmmss|) as |DA..|TI..|.
std::string WithoutTime(const std::string& line) {
  return ReplaceEvery(line, R"(\|DA\d{6}\|TI\d{6}\|)", "|DA..|TI..|");
}

std::string Yymmdd(DateTime value) {
  return FormatYyyymmdd(value).substr(2);
}

// The interface's side: one connection to the tool.
class Interface {
 public:
  explicit Interface(std::uint16_t port) : socket_(io_), deframer_(nullptr) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  // Sends `data` framed, as it is (already in the link's code page).
  void Send(const std::string& data) {
    asio::write(socket_, asio::buffer(kFiasStx + data + kFiasEtx));
  }

  // The next record's data; nothing once the tool has closed the connection.
  std::optional<std::string> Next() {
    while (records_.empty()) {
      std::optional<std::error_code> result;
      std::size_t n = 0;
      socket_.async_read_some(asio::buffer(buffer_), [&](std::error_code ec, std::size_t read) {
        result = ec;
        n = read;
      });
      io_.restart();
      io_.run_for(kPatience);
      if (!result) {
        ADD_FAILURE() << "no record and no end of the connection within the bound";
        socket_.close();
        io_.restart();
        io_.run();
        return std::nullopt;
      }
      if (*result)
        return std::nullopt;
      for (std::string& record : deframer_.Feed(std::string_view(buffer_.data(), n)))
        records_.push_back(std::move(record));
    }
    std::string record = std::move(records_.front());
    records_.pop_front();
    return record;
  }

  // Takes the tool's link record `id` and checks its form and date.
  void ExpectLinkRecord(const std::string& id) {
    const DateTime before = Now();
    const std::optional<std::string> record = Next();
    ASSERT_TRUE(record) << "no " << id;
    const auto match = MatchWhole(*record, id + R"(\|DA(\d{6})\|TI\d{6}\|)");
    ASSERT_TRUE(match) << *record;
    EXPECT_TRUE((*match)[1] == Yymmdd(before) || (*match)[1] == Yymmdd(Now())) << *record;
  }

  // The interface's link description, as after the PMS's LS: LD, LR, LA.
  void StartLink() {
    Send("LD|DA261220|TI143005|V#1.0|IFKC|");
    Send("LR|RIKR|FLKCKTRNGNWSGD|");
    Send("LA|DA261220|TI143005|");
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  TFiasDeframer deframer_;
  std::array<char, 4096> buffer_{};
  std::deque<std::string> records_;
};

struct ToolRun {
  int status;
  Lines out;
  std::string err;
};

class FiasPmsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = ExecutableFolder() / ".." / "bin" / "fias-pms";
    ASSERT_TRUE(std::filesystem::exists(tool_)) << tool_;
  }
  void TearDown() override {
    if (runner_.joinable())
      runner_.join();
  }

  // Starts the tool with `arguments` (each passed as it is) and returns the port it
  // listens on, from its listening line.
  std::uint16_t Start(const Lines& arguments) {
    std::filesystem::remove(dir_ / "out");
    std::filesystem::remove(dir_ / "err");
    std::string command = Quoted(tool_.string());
    for (const std::string& argument : arguments)
      command += " " + Quoted(argument);
    command += " < /dev/null > " + Quoted((dir_ / "out").string()) + " 2> " +
               Quoted((dir_ / "err").string());
    runner_ = std::thread([this, command] {
      const int status = std::system(command.c_str());
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    const std::string listening = R"(fias-pms: listening on 127\.0\.0\.1:(\d+)\n)";
    const auto bound = std::chrono::steady_clock::now() + kPatience;
    std::optional<Groups> match;
    std::string err;
    while (!(match = SearchFirst(err = ReadBytes(dir_ / "err"), listening))) {
      if (std::chrono::steady_clock::now() > bound) {
        ADD_FAILURE() << "no listening line: " << err;
        return 0;
      }
      std::this_thread::sleep_for(10ms);
    }
    return static_cast<std::uint16_t>(std::stoi((*match)[1]));
  }

  // Waits for the tool's end.
  ToolRun Finish() {
    runner_.join();
    return {status_, SplitLines(ReadBytes(dir_ / "out")), ReadBytes(dir_ / "err")};
  }

  // Runs the tool to its end without a connection.
  ToolRun Run(const std::string& arguments) {
    const int status =
        std::system((Quoted(tool_.string()) + " " + arguments + " < /dev/null > " +
                     Quoted((dir_ / "out").string()) + " 2> " + Quoted((dir_ / "err").string()))
                        .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, SplitLines(ReadBytes(dir_ / "out")),
            ReadBytes(dir_ / "err")};
  }

  static Lines WithoutTimes(const Lines& lines) {
    Lines result;
    for (const std::string& line : lines)
      result.push_back(WithoutTime(line));
    return result;
  }

  std::filesystem::path tool_;
  TempDir dir_;
  std::thread runner_;
  int status_ = -1;
};

TEST_F(FiasPmsTool, StartsTheLinkSendsKeyRequestsInGbkAndCountsTheAnswers) {
  const std::uint16_t port =
      Start({"--port", "0", "--timeout", "20", "KR|KC1|KTN|RN1012|WSFO1|GD261220|GN张三|",
             "KD|KC1|RN1012|WSFO1|"});
  Interface pms(port);
  pms.ExpectLinkRecord("LS");
  pms.StartLink();
  pms.ExpectLinkRecord("LA");
  // Both at once, in the code page of the link.
  EXPECT_EQ(pms.Next(), Utf8ToGbk("KR|KC1|KTN|RN1012|WSFO1|GD261220|GN张三|"));
  EXPECT_EQ(pms.Next(), "KD|KC1|RN1012|WSFO1|");
  pms.Send(Utf8ToGbk("KA|ASOK|KC1|RN1012|WSFO1|GN张三|"));
  pms.Send("KA|ASOK|KC1|RN1012|WSFO1|");
  EXPECT_EQ(pms.Next(), std::nullopt);  // closed after the last answer

  const ToolRun run = Finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WithoutTimes(run.out),
            (Lines{"> LS|DA..|TI..|", "< LD|DA..|TI..|V#1.0|IFKC|", "< LR|RIKR|FLKCKTRNGNWSGD|",
                   "< LA|DA..|TI..|", "> LA|DA..|TI..|",
                   "> KR|KC1|KTN|RN1012|WSFO1|GD261220|GN张三|", "> KD|KC1|RN1012|WSFO1|",
                   "< KA|ASOK|KC1|RN1012|WSFO1|GN张三|", "< KA|ASOK|KC1|RN1012|WSFO1|"}));
}

TEST_F(FiasPmsTool, WaitsForTheLinkStartAndEachAnswerAndHoldsTheLinkUntilLe) {
  const std::uint16_t port =
      Start({"--port", "0", "--timeout", "20", "--no-link-start", "--one-by-one", "--hold", "300",
             "--code-page", "UTF-8", "KR|KC1|RN1|GN张三|", "KZ|RN2|"});
  Interface pms(port);
  pms.Send("LS|DA261220|TI143000|");
  pms.ExpectLinkRecord("LS");
  pms.StartLink();
  pms.ExpectLinkRecord("LA");
  EXPECT_EQ(pms.Next(), "KR|KC1|RN1|GN张三|");  // UTF-8 as given
  // While alive: an LA without an LD gets nothing, an LS gets LA; the second key
  // request waits for the first's answer.
  pms.Send("LA|DA261220|TI143010|");
  pms.Send("LS|DA261220|TI143011|");
  pms.ExpectLinkRecord("LA");
  pms.Send("KA|ASOK|KC1|RN1|");
  EXPECT_EQ(pms.Next(), "KZ|RN2|");
  pms.Send("KZ|RN2|ASOK|");
  // Everything answered: held, and still answering; the interface's LE ends it.
  pms.Send("LE|DA261220|TI143020|");
  pms.ExpectLinkRecord("LE");
  EXPECT_EQ(pms.Next(), std::nullopt);

  const ToolRun run = Finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WithoutTimes(run.out),
            (Lines{"< LS|DA..|TI..|", "> LS|DA..|TI..|", "< LD|DA..|TI..|V#1.0|IFKC|",
                   "< LR|RIKR|FLKCKTRNGNWSGD|", "< LA|DA..|TI..|", "> LA|DA..|TI..|",
                   "> KR|KC1|RN1|GN张三|", "< LA|DA..|TI..|", "< LS|DA..|TI..|", "> LA|DA..|TI..|",
                   "< KA|ASOK|KC1|RN1|", "> KZ|RN2|", "< KZ|RN2|ASOK|", "< LE|DA..|TI..|",
                   "> LE|DA..|TI..|"}));
}

TEST_F(FiasPmsTool, AMissingAnswerGivesTwoAfterTheTimeoutAndTheLinkIsEnded) {
  const std::uint16_t port =
      Start({"--port", "0", "--timeout", "2", "--end", "KR|KC1|RN1|", "KM|RN2|", "KD|RN3|"});
  Interface pms(port);
  pms.ExpectLinkRecord("LS");
  pms.Send("LD|DA261220|TI143005|");
  pms.Send("LA|DA261220|TI143005|");
  pms.ExpectLinkRecord("LA");
  EXPECT_EQ(pms.Next(), "KR|KC1|RN1|");
  EXPECT_EQ(pms.Next(), "KM|RN2|");
  EXPECT_EQ(pms.Next(), "KD|RN3|");
  pms.Send("KA|ASOK|RN2|");
  pms.Send("KA|ASNG|RN3|");
  pms.ExpectLinkRecord("LE");  // once the time ran out
  pms.Send("LE|DA261220|TI143020|");
  EXPECT_EQ(pms.Next(), std::nullopt);

  const ToolRun run = Finish();
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("answers missing: 1 of 3 key requests"), std::string::npos) << run.err;
  ASSERT_GE(run.out.size(), 2u);
  EXPECT_EQ(WithoutTime(run.out[run.out.size() - 2]), "> LE|DA..|TI..|");
  EXPECT_EQ(WithoutTime(run.out.back()), "< LE|DA..|TI..|");
}

TEST_F(FiasPmsTool, RawBytesAreSentAsTheyAreAndNotWaitedFor) {
  const std::uint16_t port =
      Start({"--port", "0", "--raw", R"(\x02KR|RN1\x03junk\x02KD|RN\\2|\x03)", R"(\x02KR|RN)"});
  Interface pms(port);
  pms.ExpectLinkRecord("LS");
  pms.StartLink();
  pms.ExpectLinkRecord("LA");
  EXPECT_EQ(pms.Next(), "KR|RN1");
  EXPECT_EQ(pms.Next(), "KD|RN\\2|");
  EXPECT_EQ(pms.Next(), std::nullopt);  // the unfinished record stays unfinished

  const ToolRun run = Finish();
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.out.size(), 7u);
  EXPECT_EQ(run.out[5], R"(> \x02KR|RN1\x03junk\x02KD|RN\\2|\x03)");
  EXPECT_EQ(run.out[6], R"(> \x02KR|RN)");
}

TEST_F(FiasPmsTool, NoConnectionOrNoLinkGivesTwo) {
  const ToolRun unconnected = Run("--port 0 --timeout 1 'KR|RN1|'");
  EXPECT_EQ(unconnected.status, 2);
  EXPECT_NE(unconnected.err.find("no connection within 1 s"), std::string::npos) << unconnected.err;

  const struct {
    bool withDescription;  // LD before the LA
    bool close;            // the interface closes the connection after the LS
    const char* reason;
  } cases[] = {
      {false, false, "no link within 1 s"},  // an LA alone starts no link
      {true, true, "the link never came alive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::uint16_t port = Start({"--port", "0", "--timeout", "1", "KR|RN1|"});
    {
      Interface pms(port);
      pms.ExpectLinkRecord("LS");
      if (!c.close) {
        pms.Send("LA|DA261220|TI143005|");
        EXPECT_EQ(pms.Next(), std::nullopt);
      }
    }
    const ToolRun run = Finish();
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out.back().substr(0, 4), c.close ? "> LS" : "< LA");
  }
}

// With --auth-key the tool checks the LD as IFC8 does: RT must be there, and a CG
// must hold the stamp of its last LS under the key; a good LD gets LC, then LA.
TEST_F(FiasPmsTool, AnAuthKeyChecksTheCryptogramOfTheDescription) {
  const std::string handedOver = "FidCrypt0S|GVDpVnl6qYlTQXQJZxXdbw==";
  const std::string key = *ParseFiasAuthKey(handedOver);
  const std::string otherKey = *ParseFiasAuthKey("FidCrypt0S|AAAAAAAAAAAAAAAAAAAAAA==");
  const struct {
    const char* name;
    bool requestType;
    std::string key;  // empty: no CG
    bool stampOfTheLinkStart;
    int status;
    const char* said;
  } cases[] = {
      {"good", true, key, true, 0, "the CG verifies"},
      {"no RT", false, key, true, 2, "authentication failed: the LD carries no RT"},
      {"no CG", true, "", true, 0, "the LD carries no CG: not checked"},
      {"another key", true, otherKey, true, 2, "authentication failed: the CG does not decrypt"},
      {"another stamp", true, key, false, 2, "authentication failed: the CG holds 170831102201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = Start({"--port", "0", "--timeout", "5", "--auth-key", handedOver});
    {
      Interface pms(port);
      const std::optional<std::string> start = pms.Next();
      ASSERT_TRUE(start);
      const auto stamp = MatchWhole(*start, R"(LS\|DA(\d{6})\|TI(\d{6})\|)");
      ASSERT_TRUE(stamp) << *start;
      std::string description = "LD|DA261220|TI143005|V#1.0|IFDL|";
      if (c.requestType)
        description += "RT4|";
      if (!c.key.empty())
        description += "CG" +
                       FiasCryptogram(c.key, c.stampOfTheLinkStart ? (*stamp)[1] + (*stamp)[2]
                                                                   : "170831102201") +
                       "|";
      pms.Send(description);
      pms.Send("LA|DA261220|TI143005|");
      if (c.status == 0) {
        EXPECT_EQ(WithoutTime(pms.Next().value_or("")),
                  c.requestType ? "LC|DA..|TI..|A9fias-pms|" : "");
        pms.ExpectLinkRecord("LA");
      }
      EXPECT_EQ(pms.Next(), std::nullopt);
    }
    const ToolRun run = Finish();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

TEST_F(FiasPmsTool, BadCommandLineIsRefused) {
  for (const char* arguments :
       {"", "'KR|RN1|'", "--port x", "--port 65536", "--port 0 --timeout 0", "--port 0 --hold -1",
        "--port 0 --code-page latin1", "--port 0 --listen localhost:1", "--port 0 --raw '\\q'",
        "--port 0 --raw '\\x2'", "--port 0 --unknown", "--port 0 --auth-key 'FidCrypt0S|xx'"}) {
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.status, 3) << arguments;
    EXPECT_NE(run.err.find("Try 'fias-pms --help'"), std::string::npos) << arguments << run.err;
    EXPECT_EQ(run.err.find("listening"), std::string::npos) << arguments;
  }
  const ToolRun help = Run("--help");
  EXPECT_EQ(help.status, 0);
  ASSERT_FALSE(help.out.empty());
  EXPECT_EQ(help.out.front(), "Usage: fias-pms --port PORT [OPTIONS] [RECORD...]");
}

}  // namespace
