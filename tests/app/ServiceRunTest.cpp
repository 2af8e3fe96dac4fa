// The service's run from start-up to shut-down, in this process: a temporary run
// folder with the simulated encoder library and the shipped Client.db, requests
// through loopback sockets, and a stop request given by the test in place of SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ServiceRunUnit.h"
#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "encoder/WrenDll.h"
#include "platform/RunFolderLock.h"
#include "platform/TextEncoding.h"
#include "server/MessageHandler.h"
#include "server/RequestServer.h"
#include "support/BuildFiles.h"
#include "support/LoopbackClient.h"
#include "support/Pattern.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const char kIssue[] =
    "<DoorRequest type=\"IssueCard\"><p>x</p><p>A1001</p><p>A</p><p>03</p><p>12</p>"
    "<p>张三</p><p>2098-05-01</p><p>14:00:00</p><p>2098-05-03</p><p>12:00:00</p>"
    "<p>False</p></DoorRequest>";

const std::string kStartLine = "门锁接口监听服务器已经启动...";
const std::string kStopLine = "接口监听服务器已经停止。";

bool Listening(std::uint16_t port) {
  try {
    loopback::Client client(port);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

class ServiceRunTest : public ::testing::Test {
 public:
  // A run folder as an installation leaves it: settings naming the port, the encoder
  // library and the empty database.
  void SetUp() override { Fresh(); }

  // A new run folder on a new port.
  void Fresh() {
    dir_ = std::make_unique<TempDir>();
    messages_.str("");
    port_ = loopback::FreePort();
    Settings("");
    std::filesystem::copy_file(BuildFiles::kWrenDll, Dir() / TWrenLibrary::FileName);
    std::filesystem::copy_file(BuildFiles::kShippedDatabase, Dir() / "Client.db");
  }

  // Without `more`, the server is reached from this machine only, as the tests reach it:
  // the start's settings check then adds no line of its own to the log.
  void Settings(const std::string& more) {
    const std::string rest = more.empty() ? "[Server]\r\nListenAddress=127.0.0.1\r\n" : more;
    WriteBytes(Dir() / "Option.ini",
               Utf8ToGbk("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port_) + "\r\n" + rest));
  }

  // Runs the service in `folder`; `whileServing` runs at the first wait for the stop
  // request, which then comes.
  int Run(
      const std::filesystem::path& folder, std::function<void()> whileServing = [] {}) {
    waits_ = 0;
    // The encoder library lies in the run folder, whichever folder the system loads it
    // from when installed.
    return RunService(folder, messages_,
                      [&](std::chrono::milliseconds timeout) {
                        EXPECT_GT(timeout, 0ms);
                        if (waits_++ == 0)
                          whileServing();
                        return true;
                      },
                      {.LogMessages = false, .LibraryFolder = folder, .EventSource = {}});
  }
  int Run() { return Run(Dir().Path()); }

  std::vector<std::string> Messages() const {
    std::vector<std::string> lines;
    std::istringstream in(messages_.str());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  std::string PortLine() const { return kStartLine + " (port " + std::to_string(port_) + ")"; }

  // The log's entries of today without their time stamps, one per line.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(GbkToUtf8(ReadBytes(LogFileNameFor(Dir().Path(), Now()))));
    for (std::string line; std::getline(in, line);) {
      if (line.ends_with('\r'))
        line.pop_back();
      lines.push_back(ReplaceEvery(line, R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )", ""));
    }
    return lines;
  }
  std::string LastJournalLine() const {
    std::istringstream in(ReadBytes(Dir() / "WrenSim.log"));
    std::string line, last;
    while (std::getline(in, line))
      last = line;
    return last;
  }

  const TempDir& Dir() const { return *dir_; }

  // Every file of `folder` with its size and last change, to see that none changed.
  static std::vector<std::string> FilesOf(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::error_code ec;
      const auto size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
      files.push_back(entry.path().filename().string() + " " + std::to_string(size) + " " +
                      std::to_string(entry.last_write_time(ec).time_since_epoch().count()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  std::unique_ptr<TRunFolderLock> otherInstance_;  // a first instance's lock

  std::unique_ptr<TempDir> dir_;
  std::uint16_t port_ = 0;
  std::ostringstream messages_;
  int waits_ = 0;
};

TEST_F(ServiceRunTest, ServesUntilTheStopRequestThenShutsDownInOrder) {
  loopback::Reply reply{loopback::Reply::TimedOut, ""};
  const int status = Run(Dir().Path(), [&] { reply = loopback::Client(port_).Ask(kIssue); });

  EXPECT_EQ(status, kServiceStopped);
  EXPECT_EQ(waits_, 1);
  ASSERT_EQ(reply.outcome, loopback::Reply::Received);
  EXPECT_EQ(reply.text,
            "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
            "发卡成功</ResultMessage><CardNo>2</CardNo></DoorResponse>");
  EXPECT_EQ(Messages(), (std::vector<std::string>{PortLine(), kStopLine}));
  EXPECT_FALSE(Listening(port_));

  const std::vector<std::string> log = LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "串口打开成功COM1");
  EXPECT_EQ(log.back(), "串口关闭成功COM1");
  EXPECT_EQ(LastJournalLine(), "closecomm -> 0");
  // Everything the run published is taken back.
  EXPECT_EQ(LogFile, nullptr);
  EXPECT_EQ(SysOption, nullptr);
  EXPECT_EQ(Option, nullptr);
}

TEST_F(ServiceRunTest, ServesAlsoWhenTheEncoderPortDoesNotOpen) {
  WriteBytes(Dir() / "WrenSim.ini", "[Encoder]\r\nStatus.opencomm=-3\r\n");
  loopback::Reply reply{loopback::Reply::TimedOut, ""};
  EXPECT_EQ(Run(Dir().Path(), [&] { reply = loopback::Client(port_).Ask(kIssue); }),
            kServiceStopped);
  EXPECT_EQ(reply.outcome, loopback::Reply::Received);
  EXPECT_EQ(Messages(), (std::vector<std::string>{PortLine(), kStopLine}));
  const std::vector<std::string> log = LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.front().starts_with("串口打开失败")) << log.front();
}

TEST_F(ServiceRunTest, AnAlertSettingThatCannotBeTakenIsSaidAndCardsAreServed) {
  Settings("[Server]\r\nListenAddress=127.0.0.1\r\n[Status]\r\nLinkDownAlertMinutes=1441\r\n");
  loopback::Reply reply{loopback::Reply::TimedOut, ""};
  EXPECT_EQ(Run(Dir().Path(), [&] { reply = loopback::Client(port_).Ask(kIssue); }),
            kServiceStopped);
  EXPECT_EQ(reply.outcome, loopback::Reply::Received);
  const std::string why = "[Status] LinkDownAlertMinutes: 1441 is outside 0 to 1440";
  EXPECT_EQ(Messages(), (std::vector<std::string>{PortLine(), "doorlock-service: no alerts: " + why,
                                                  kStopLine}));
  const std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "告警未启动: " + why), 1);
}

// Every start-up failure ends the run at once with status 1, without waiting for the
// stop request and without a listening port, and says why.
TEST_F(ServiceRunTest, StartUpFailuresEndTheRunWithTheirReason) {
  const struct {
    const char* name;
    std::function<std::filesystem::path(ServiceRunTest&)> prepare;  // the run folder
    std::string message;  // a regular expression for the line naming the reason
    bool encoderOpened;   // start-up got as far as the encoder's port
  } cases[] = {
      {"run folder missing", [](ServiceRunTest& t) { return t.Dir() / "missing"; },
       R"(doorlock-service: the run folder ".*[/\\]missing" does not exist or is not a folder)",
       false},
      {"run folder is a file", [](ServiceRunTest& t) { return t.Dir() / "Option.ini"; },
       R"(doorlock-service: the run folder ".*[/\\]Option.ini" does not exist or is not a folder)",
       false},
      {"Option.ini is a folder",
       [](ServiceRunTest& t) {
         std::filesystem::remove(t.Dir() / "Option.ini");
         std::filesystem::create_directory(t.Dir() / "Option.ini");
         return t.Dir().Path();
       },
       R"(doorlock-service: Cannot read the settings file ".*[/\\]Option.ini": not a regular file)",
       false},
      {"Option.ini read-only: no card counter could be saved",
       [](ServiceRunTest& t) {
         std::filesystem::permissions(
             t.Dir() / "Option.ini",
             std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
         return t.Dir().Path();
       },
       R"(doorlock-service: Cannot write the settings file ".*[/\\]Option.ini": the file is read-only)",
       false},
      {"run folder in use",
       [](ServiceRunTest& t) {
         t.otherInstance_ = std::make_unique<TRunFolderLock>(t.Dir().Path());
         return t.Dir().Path();
       },
       R"(doorlock-service: The run folder ".*" is in use by another instance of the program .*)",
       false},
      {"no encoder library",
       [](ServiceRunTest& t) {
         std::filesystem::remove(t.Dir() / TWrenLibrary::FileName);
         return t.Dir().Path();
       },
       R"(提示: Cannot load the library ".*[/\\])" + std::string(TWrenLibrary::FileName) + R"(".*)",
       false},
      {"encoder library without deletecard",
       [](ServiceRunTest& t) {
         std::filesystem::copy_file(BuildFiles::kWrenDllWithoutDeletecard,
                                    t.Dir() / TWrenLibrary::FileName,
                                    std::filesystem::copy_options::overwrite_existing);
         return t.Dir().Path();
       },
       R"(提示: The library ".*[/\\])" + std::string(TWrenLibrary::FileName) +
           R"(" has no function "deletecard".*)",
       false},
      {"port setting 0",
       [](ServiceRunTest& t) {
         WriteBytes(t.Dir() / "Option.ini", "[SysOption]\r\nDoorlockPortNo=0\r\n");
         return t.Dir().Path();
       },
       R"(提示: The port setting 0 is not a TCP port \(1 to 65535\))", true},
      {"port setting 65536",
       [](ServiceRunTest& t) {
         WriteBytes(t.Dir() / "Option.ini", "[SysOption]\r\nDoorlockPortNo=65536\r\n");
         return t.Dir().Path();
       },
       R"(提示: The port setting 65536 is not a TCP port \(1 to 65535\))", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    otherInstance_.reset();
    const std::filesystem::path folder = c.prepare(*this);
    const auto filesBefore = FilesOf(Dir().Path());

    EXPECT_EQ(Run(folder), kServiceStartFailed);
    EXPECT_EQ(waits_, 0);
    EXPECT_FALSE(Listening(port_));
    const std::vector<std::string> lines = Messages();
    const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return MatchWhole(line, c.message).has_value();
    });
    EXPECT_TRUE(named) << messages_.str();
    if (c.encoderOpened) {
      // As the window shows them: the start line, the error box, the stop line; the
      // encoder's port is closed again.
      ASSERT_EQ(lines.size(), 3u) << messages_.str();
      EXPECT_TRUE(lines[0].starts_with(kStartLine)) << lines[0];
      EXPECT_EQ(lines[2], kStopLine);
      EXPECT_EQ(LogLines().back(), "串口关闭成功COM1");
    } else {
      EXPECT_EQ(lines.size(), 1u) << messages_.str();
      EXPECT_FALSE(std::filesystem::exists(Dir() / "WrenSim.log"));
    }
    if (otherInstance_ != nullptr) {
      EXPECT_EQ(FilesOf(Dir().Path()), filesBefore) << "the second start touched no file";
    }
  }
  otherInstance_.reset();
}

TEST_F(ServiceRunTest, ServerSettingThatCannotBeTakenEndsTheRunBeforeTheStartLine) {
  // 2,048 characters: the reader would cut this list inside its last entry.
  std::string list;
  while (list.size() + 10 <= 2038)
    list += "127.0.0.1,";
  list += std::string(2038 - list.size(), ' ') + "10.0.0.100";
  Settings("[Server]\r\nAllowedClients=" + list + "\r\n");
  EXPECT_EQ(Run(), kServiceStartFailed);
  EXPECT_EQ(waits_, 0);
  const std::string reason =
      "AllowedClients in [Server]: the value has 2047 characters or more, as many as the "
      "settings reader takes, and may have been cut";
  EXPECT_EQ(Messages(), std::vector<std::string>{"提示: " + reason});
  const std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), reason), log.end()) << messages_.str();
  EXPECT_EQ(log.back(), "串口关闭成功COM1");
}

TEST_F(ServiceRunTest, OtherPeersThatFillTheServerDoNotKeepThePmsOut) {
  // Eight connections in all, two from one address: four other peers fill them.
  Settings("[Server]\r\nMaxConnections=8\r\n");
  const auto from = [&](const char* address) {
    loopback::ClientSetup setup;
    setup.local = asio::ip::make_address(address);
    return std::make_unique<loopback::Client>(asio::ip::tcp::endpoint{*setup.local, port_}, setup);
  };
  const char* const peers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  constexpr int kRounds = 3;
  std::vector<std::string> replies;
  std::size_t peerConnections = 0, stillOpen = 0;
  const int status = Run(Dir().Path(), [&] {
    std::vector<std::unique_ptr<loopback::Client>> held;
    for (const char* peer : peers) {
      held.push_back(from(peer));
      held.push_back(from(peer));
    }
    // The PMS's kept connection, in the place of one of theirs.
    std::string keptIssue = kIssue;
    keptIssue.insert(keptIssue.find("</DoorRequest>"), "<p>True</p>");
    loopback::Client pms(port_);
    for (int round = 0; round < kRounds; ++round) {
      replies.push_back(pms.Ask(keptIssue).text);
      // Every peer takes one more: those under their limit get in in the place of
      // another peer's idle connection; the PMS, holding fewer, keeps its own.
      for (const char* peer : peers)
        held.push_back(from(peer));
    }
    // A closed connection reads the end of the stream at once; an open one nothing.
    peerConnections = held.size();
    for (const auto& client : held)
      stillOpen += client->ReadReply(300ms).outcome == loopback::Reply::TimedOut ? 1 : 0;
  });

  EXPECT_EQ(status, kServiceStopped);
  ASSERT_EQ(replies.size(), std::size_t{kRounds});
  for (int round = 0; round < kRounds; ++round)
    EXPECT_EQ(replies[round],
              "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
              "发卡成功</ResultMessage><CardNo>" +
                  std::to_string(round + 2) + "</CardNo></DoorResponse>")
        << round;
  // The server stayed full: the PMS's connection and 7 of the peers'; the rest closed.
  EXPECT_EQ(peerConnections, 8u + 4u * kRounds);
  EXPECT_EQ(stillOpen, 7u);
  const std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "房间(12)发卡成功"), kRounds);
  EXPECT_NE(std::find(log.begin(), log.end(), "连接数已达上限，关闭来自127.0.0.2的空闲连接"),
            log.end())
      << "the peer whose connection made room is logged";
}

TEST_F(ServiceRunTest, PortInUseEndsTheRunAfterClosingTheEncoderPort) {
  TRequestServer other([]() -> std::unique_ptr<TMessageHandler> { return nullptr; });
  other.Start(port_);

  EXPECT_EQ(Run(), kServiceStartFailed);
  EXPECT_EQ(waits_, 0);
  const std::vector<std::string> lines = Messages();
  ASSERT_EQ(lines.size(), 3u) << messages_.str();
  EXPECT_EQ(lines[0], PortLine());
  EXPECT_TRUE(
      MatchWhole(lines[1], "提示: Could not listen on TCP port " + std::to_string(port_) + ".+"))
      << lines[1];
  EXPECT_EQ(lines[2], kStopLine);
  EXPECT_EQ(LogLines().back(), "串口关闭成功COM1");
  EXPECT_EQ(LastJournalLine(), "closecomm -> 0");
}

TEST_F(ServiceRunTest, LogFilesOlderThanKeepDaysGoAtStartUp) {
  const auto today = std::chrono::floor<std::chrono::days>(Now());
  const auto dayFile = [&](int daysBack) {
    return Dir() / (FormatYyyymmdd(DateTime(today - std::chrono::days(daysBack))) + ".LOG");
  };
  // A file of that day, last written then.
  const auto writeDayFile = [&](int daysBack) {
    WriteBytes(dayFile(daysBack), "old\r\n");
    std::filesystem::last_write_time(
        dayFile(daysBack),
        std::filesystem::file_time_type::clock::now() - std::chrono::days(daysBack));
  };
  const struct {
    const char* keepDays;  // the [Log] section's line; empty: none
    bool tenDaysOldKept;
    bool threeDaysOldKept;
  } cases[] = {{"", true, true},
               {"KeepDays=0", true, true},
               {"KeepDays=5", false, true},
               {"KeepDays=2", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keepDays);
    Settings(std::string("[Log]\r\n") + c.keepDays + "\r\n");
    writeDayFile(10);
    writeDayFile(3);
    EXPECT_EQ(Run(), kServiceStopped) << messages_.str();
    EXPECT_EQ(std::filesystem::exists(dayFile(10)), c.tenDaysOldKept);
    EXPECT_EQ(std::filesystem::exists(dayFile(3)), c.threeDaysOldKept);
    EXPECT_FALSE(LogLines().empty());  // today's file
  }
}

}  // namespace
