// The encoder library through the encoder host: the driver on the host client, with
// the real host program and the simulated encoder library in a temporary run folder;
// the host's faults provoked through the simulator's settings, or by stand-in hosts
// (shell scripts) where the real one cannot misbehave.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/OptionUnit.h"
#include "encoder/EncoderHostClient.h"
#include "encoder/WrenDoorlockUnit.h"
#include "platform/IniFile.h"
#include "platform/SharedLibrary.h"
#include "platform/TextEncoding.h"
#include "support/BuildFiles.h"
#include "support/RunFolder.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const fs::path kHostFolder = fs::path(BuildFiles::kEncoderHost).parent_path();

// The call time-out of the run folder's Option.ini, as the server's encoders give it.
std::int32_t SettingsCallTimeout() {
  return Option->CallTimeoutSeconds();
}

// Whether the process `pid` still runs (a zombie, reaped by nobody yet, does not).
bool Running(long pid) {
  std::istringstream stat(ReadBytes("/proc/" + std::to_string(pid) + "/stat"));
  std::string field, state;
  stat >> field >> field >> state;  // pid, (name), state; the name holds no blank here
  return !state.empty() && state != "Z" && state != "X";
}

bool AwaitEnd(long pid) {
  for (int i = 0; i < 500 && Running(pid); ++i)
    std::this_thread::sleep_for(10ms);
  return !Running(pid);
}

class EncoderHostClientTest : public ::testing::Test {
 protected:
  explicit EncoderHostClientTest(const char* optionIni = "[DoorlockOption]\r\nPortName=COM3\r\n")
      : run_(optionIni),
        // The simulator's files for the port of Option.ini: COM1's WrenSim.ini and
        // WrenSim.log, another port's WrenSim-COM<n>.ini and .log.
        simFiles_(run_.Opt().PortName == "COM1" ? "WrenSim" : "WrenSim-" + run_.Opt().PortName) {
    fs::copy_file(BuildFiles::kWrenDll, Library());
  }

  fs::path Library() const { return run_.Path() / TWrenLibrary::FileName; }

  void StartClient() {
    client_ = std::make_unique<TEncoderHostClient>(Library(), kHostFolder, SettingsCallTimeout);
    device_ = std::make_unique<TWrenDoorlock>(*client_);
  }

  void SetSim(std::string_view key, std::string_view value) {
    IniFile(run_.Path() / (simFiles_ + ".ini")).WriteString("Encoder", key, value);
  }

  Lines Journal() const {
    Lines lines;
    std::istringstream in(GbkToUtf8(ReadBytes(run_.Path() / (simFiles_ + ".log"))));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  bool Issue(std::int64_t& cardNo) {
    const DateTime start = *MakeDateTime(2008, 5, 1, 14, 30, 59);
    const DateTime end = *MakeDateTime(2008, 5, 3, 12, 0, 0);
    return device_->WriteCard("R1", "1", "2", "01", "Test", start, start, end, end, false, cardNo);
  }

  RunFolder run_;
  std::string simFiles_;
  std::unique_ptr<TEncoderHostClient> client_;
  std::unique_ptr<TWrenDoorlock> device_;
};

TEST_F(EncoderHostClientTest, DriverRunsThroughTheHostWithItsUsualLinesAndJournal) {
  StartClient();
  std::int64_t cardNo = 0, read = 0;
  ASSERT_TRUE(device_->OpenPort());
  ASSERT_TRUE(Issue(cardNo));
  ASSERT_TRUE(device_->ReadCard(read));
  ASSERT_TRUE(device_->ClosePort());
  EXPECT_EQ(read, 2);
  EXPECT_EQ(run_.LogEntries(), (Lines{"串口打开成功COM3", "注销成功", "写卡成功, CardNo=2",
                                      "buff=0000002020080501143020080503120001",
                                      "读卡成功, CardNo=2", "串口关闭成功COM3"}));
  EXPECT_EQ(Journal(), (Lines{"opencomm 2 -> 0", "deletecard (null) -> 0",
                              "makecard 0|00002|01|200805011430|200805031200|00|(null) -> 0",
                              "readcard (null) -> 0", "closecomm -> 0"}));

  // Destroying the client ends its host.
  const long host = client_->HostId();
  ASSERT_TRUE(Running(host));
  device_.reset();
  client_.reset();
  EXPECT_FALSE(Running(host));
}

TEST_F(EncoderHostClientTest, HostKilledBetweenCallsIsReplacedAndThePortOpenedAgain) {
  StartClient();
  ASSERT_TRUE(device_->OpenPort());
  const long first = client_->HostId();
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(AwaitEnd(first));

  EXPECT_TRUE(device_->EraseCard());
  EXPECT_NE(client_->HostId(), first);
  EXPECT_EQ(run_.LogEntries(),
            (Lines{"串口打开成功COM3",
                   "编码器主机已重新启动，原因: 主机进程已结束(signal 9)；重新打开串口 r=0",
                   "注销成功"}));
  EXPECT_EQ(Journal(), (Lines{"opencomm 2 -> 0", "opencomm 2 -> 0", "deletecard (null) -> 0"}));

  // After a closecomm that succeeded no port is opened again.
  ASSERT_TRUE(device_->ClosePort());
  const long second = client_->HostId();
  ASSERT_EQ(::kill(static_cast<pid_t>(second), SIGKILL), 0);
  ASSERT_TRUE(AwaitEnd(second));
  EXPECT_FALSE(device_->EraseCard());
  EXPECT_EQ(run_.LogEntries().back(), "注销失败, r=-2");
  EXPECT_EQ(run_.LogEntries().end()[-2], "编码器主机已重新启动，原因: 主机进程已结束(signal 9)");
}

TEST_F(EncoderHostClientTest, CrashInsideMakecardFailsTheWriteWithOurStatusAndTheNextIsServed) {
  StartClient();
  ASSERT_TRUE(device_->OpenPort());
  SetSim("Crash.makecard", "3");
  std::int64_t cardNo = 0;
  EXPECT_FALSE(Issue(cardNo));
  EXPECT_EQ(cardNo, 2);  // the number was handed out, and saved before makecard
  TOption stored(run_.IniPath());
  stored.Load();
  EXPECT_EQ(stored.CurrentCardNo, 2);
  EXPECT_EQ(run_.LogEntries(),
            (Lines{"串口打开成功COM3", "注销成功",
                   "编码器主机调用makecard时进程已结束(exit status 3)", "写卡失败, r=-1000"}));

  SetSim("Crash.makecard", "0");
  EXPECT_TRUE(Issue(cardNo));
  EXPECT_EQ(cardNo, 3);
  const Lines log = run_.LogEntries();
  EXPECT_EQ(Lines(log.begin() + 4, log.end()),
            (Lines{"编码器主机已重新启动，原因: 上次调用makecard时进程已结束(exit status 3)；"
                   "重新打开串口 r=0",
                   "注销成功", "写卡成功, CardNo=3"}));
  // The crashed call never reached the journal; the port was opened again before the
  // next call.
  EXPECT_EQ(Journal(), (Lines{"opencomm 2 -> 0", "deletecard (null) -> 0", "opencomm 2 -> 0",
                              "deletecard (null) -> 0",
                              "makecard 0|00003|01|200805011430|200805031200|00|(null) -> 0"}));
}

class EncoderHostTimeoutTest : public EncoderHostClientTest {
 protected:
  EncoderHostTimeoutTest()
      : EncoderHostClientTest(
            "[DoorlockOption]\r\nPortName=COM1\r\n[Encoder]\r\n"
            "CallTimeoutSeconds=1\r\n") {}
};

TEST_F(EncoderHostTimeoutTest, HungCallIsCutAfterCallTimeoutSecondsAndTheHostReplaced) {
  StartClient();
  ASSERT_TRUE(device_->OpenPort());
  SetSim("Hang.readcard", "1");
  std::int64_t cardNo = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(device_->ReadCard(cardNo));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(run_.LogEntries(),
            (Lines{"串口打开成功COM1", "编码器主机调用readcard在1秒内未返回(signal 9)",
                   "读卡失败, r=-1000"}));

  SetSim("Hang.readcard", "0");
  EXPECT_FALSE(device_->ReadCard(cardNo));  // a blank card: the simulator's own status
  const Lines log = run_.LogEntries();
  EXPECT_EQ(Lines(log.begin() + 3, log.end()),
            (Lines{"编码器主机已重新启动，原因: 上次调用readcard在1秒内未返回(signal 9)；"
                   "重新打开串口 r=0",
                   "读卡失败, r=-4"}));
}

TEST(EncoderHostEnd, HostThatEndsInACallIsSeenAtOnceWhileItsHelperHoldsThePipes) {
  // With a call timeout and without one (0: a call waits for ever).
  for (const char* timeout : {"30", "0"}) {
    SCOPED_TRACE(timeout);
    const std::string optionIni =
        std::string("[DoorlockOption]\r\nPortName=COM1\r\n[Encoder]\r\nCallTimeoutSeconds=") +
        timeout + "\r\n";
    RunFolder run(optionIni.c_str());
    fs::copy_file(BuildFiles::kWrenDllWithHelper, run.Path() / TWrenLibrary::FileName);
    const fs::path helperPidFile = run.Path() / "helper.pid";
    struct EndHelper {
      const fs::path& file;
      ~EndHelper() {
        long pid = 0;
        if (std::istringstream(ReadBytes(file)) >> pid && pid > 0)
          ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    } endHelper{helperPidFile};

    TEncoderHostClient client(run.Path() / TWrenLibrary::FileName, kHostFolder,
                              SettingsCallTimeout);
    ASSERT_EQ(client.opencomm(0), 0);
    const long firstHost = client.HostId();
    EXPECT_EQ(client.makecard("0", "00002", "01", "200805011430", "200805031200", "00", nullptr),
              TEncoderHostClient::HostLost);
    long helper = 0;
    ASSERT_TRUE(std::istringstream(ReadBytes(helperPidFile)) >> helper);
    // The call ended with the host, not with its helper, which still holds the pipes.
    EXPECT_TRUE(Running(helper));
    EXPECT_FALSE(Running(firstHost));

    // The next call gets a new host at once, the helper still running.
    char buffer[WrenReadcardBufferSize] = {};
    EXPECT_EQ(client.readcard(buffer, nullptr), 0);
    EXPECT_NE(client.HostId(), firstHost);
    EXPECT_TRUE(Running(helper));
    EXPECT_EQ(run.LogEntries(),
              (Lines{"编码器主机调用makecard时进程已结束(exit status 3)",
                     "编码器主机已重新启动，原因: 上次调用makecard时进程已结束(exit status 3)；"
                     "重新打开串口 r=0"}));
  }
}

// A stand-in host in a program folder of its own: a shell script.
fs::path ScriptHost(const TempDir& folder, const std::string& script) {
  const fs::path host = folder / std::string(TEncoderHostClient::HostName);
  WriteBytes(host, "#!/bin/sh\n" + script);
  fs::permissions(host, fs::perms::owner_all);
  return folder.Path();
}

// The first message of a host whose library loaded, as printf writes it.
constexpr const char* kReadyPrintf =
    "printf '\\007\\000\\000\\000\\001\\001\\000\\000\\000\\000\\000'\n";

TEST_F(EncoderHostClientTest, MalformedReplyFailsTheCallAndEndsTheHost) {
  TempDir programs;
  // Answers the first request with a result cut short, then waits.
  ScriptHost(programs, std::string(kReadyPrintf) +
                           "dd bs=1 count=1 >/dev/null 2>&1\n"
                           "printf '\\006\\000\\000\\000\\001\\003\\000\\000\\000\\000'\n"
                           "exec sleep 60\n");
  client_ = std::make_unique<TEncoderHostClient>(Library(), programs.Path(), SettingsCallTimeout);
  device_ = std::make_unique<TWrenDoorlock>(*client_);
  EXPECT_FALSE(device_->OpenPort());
  EXPECT_EQ(run_.LogEntries(),
            (Lines{"编码器主机调用opencomm时回复无效: the message ends before a whole number"
                   "(signal 9)",
                   "串口打开失败 r=-1000"}));
  EXPECT_EQ(client_->HostId(), 0);
}

TEST_F(EncoderHostClientTest, CallThatNoHostTookIsSentToAReplacementOnce) {
  TempDir programs;
  // Closes its input at once: no call reaches it, though it runs on.
  ScriptHost(programs, "exec 0<&-\n" + std::string(kReadyPrintf) + "exec sleep 60\n");
  client_ = std::make_unique<TEncoderHostClient>(Library(), programs.Path(), SettingsCallTimeout);
  device_ = std::make_unique<TWrenDoorlock>(*client_);
  EXPECT_FALSE(device_->OpenPort());
  EXPECT_EQ(run_.LogEntries(),
            (Lines{"编码器主机已重新启动，原因: 主机进程已结束(signal 9)",
                   "编码器主机调用opencomm时主机进程已结束(signal 9)", "串口打开失败 r=-1000"}));
}

// A host killed between calls, whose replacement cannot start (it ends without an
// answer) and whose next replacement can: each line names the reason of the host it
// replaces.
TEST_F(EncoderHostClientTest, EachRestartNamesTheEndOfTheHostItReplaces) {
  TempDir programs;
  // The real host, except at its second start.
  const fs::path starts = programs / "starts";
  ScriptHost(programs, "echo x >>'" + PathText(starts) +
                           "'\n"
                           "if [ \"$(wc -l <'" +
                           PathText(starts) +
                           "')\" -eq 2 ]; then echo 'second start refused' >&2; exit 5; fi\n"
                           "exec '" +
                           BuildFiles::kEncoderHost + "' \"$@\"\n");
  client_ = std::make_unique<TEncoderHostClient>(Library(), programs.Path(), SettingsCallTimeout);
  device_ = std::make_unique<TWrenDoorlock>(*client_);
  ASSERT_TRUE(device_->OpenPort());
  const long first = client_->HostId();
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(AwaitEnd(first));

  EXPECT_FALSE(device_->EraseCard());
  EXPECT_TRUE(device_->EraseCard());
  const std::string secondEnd = "Cannot load the library \"" + PathText(Library()) +
                                "\": the encoder host \"" +
                                PathText(programs / std::string(TEncoderHostClient::HostName)) +
                                "\" gave no answer (exit status 5): second start refused";
  EXPECT_EQ(
      run_.LogEntries(),
      (Lines{"串口打开成功COM3", "编码器主机无法重新启动(主机进程已结束(signal 9)): " + secondEnd,
             "注销失败, r=-1000",
             "编码器主机已重新启动，原因: 上次无法重新启动: " + secondEnd + "；重新打开串口 r=0",
             "注销成功"}));
}

TEST_F(EncoderHostClientTest, StartUpErrorsNameTheLibraryAndTheReason) {
  TempDir empty, refused, silent;
  WriteBytes(refused / std::string(TEncoderHostClient::HostName),
             "\x7F"
             "ELF garbage");
  fs::permissions(refused / std::string(TEncoderHostClient::HostName), fs::perms::owner_all);
  ScriptHost(silent, "echo 'cannot go on' >&2\nexit 4\n");
  const std::string library = PathText(Library());
  const std::string loadError = "Cannot load the library \"" + library + "\": ";
  const struct {
    const char* name;
    std::function<void()> arrange;
    fs::path programs;
    std::string what;
  } cases[] = {
      {"no library", [&] { fs::remove(Library()); }, kHostFolder, loadError + library},
      {"no deletecard",
       [&] {
         fs::copy_file(BuildFiles::kWrenDllWithoutDeletecard, Library(),
                       fs::copy_options::overwrite_existing);
       },
       kHostFolder, "The library \"" + library + "\" has no function \"deletecard\""},
      {"no host", [] {}, empty.Path(),
       loadError + "cannot start \"" + PathText(empty / "doorlock-encoder-host") +
           "\": No such file or directory"},
      {"host refused by the system", [] {}, refused.Path(),
       loadError + "cannot start \"" + PathText(refused / "doorlock-encoder-host") +
           "\": Exec format error"},
      {"host ends without an answer", [] {}, silent.Path(),
       loadError + "the encoder host \"" + PathText(silent / "doorlock-encoder-host") +
           "\" gave no answer (exit status 4): cannot go on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    try {
      TEncoderHostClient client(Library(), c.programs, SettingsCallTimeout);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.what.size()), c.what);
    }
  }
}

}  // namespace
