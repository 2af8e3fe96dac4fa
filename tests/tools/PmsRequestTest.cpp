// Runs the built pms-request against a real server on loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ExecutablePath.h"
#include "server/RequestServer.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

// The last request a handler saw; written by connection threads, read by the test.
class LastRequest {
 public:
  // Each call replaces the text before it, so only the newest request can be read back.
  void Set(const std::string& request) {
    std::lock_guard lock(mutex_);
    request_ = request;
  }
  std::string Get() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  std::mutex mutex_;
  std::string request_;
};

// Replies with a fixed text; with an empty one it raises instead, so that the tool
// sees the connection closed without a reply.
class FixedReplyHandler : public TMessageHandler {
 public:
  FixedReplyHandler(std::string reply, std::shared_ptr<LastRequest> seen)
      : reply_(std::move(reply)), seen_(std::move(seen)) {}
  void HandleRequest(TConnection& connection, const std::string& request) override {
    // Recorded before the raise below, so the request can be read back even when no reply goes
    // out.
    seen_->Set(request);
    if (reply_.empty())
      throw std::runtime_error("no reply");
    // The reply goes out with a NUL after its text. The tests expect the tool to print the text
    // with a newline in that place.
    connection.Write(reply_ + '\0');
  }

 private:
  std::string reply_;
  std::shared_ptr<LastRequest> seen_;
};

// The outcome of one run. On POSIX systems status is the exit code, or -1 if the command did not
// exit normally; on Windows it is what std::system returned.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class PmsRequestTool : public ::testing::Test {
 protected:
  // Without the built tool the tests are skipped, not failed.
  void SetUp() override {
    tool_ = ExecutableFolder() / ".." / "bin" / "pms-request";
    if (!std::filesystem::exists(tool_))
      GTEST_SKIP() << "pms-request is not built: " << tool_;
  }

  // Port 0 lets the system choose a free port, which is known only after Start(). The handlers
  // share seen_, so one test can read the latest request whichever connection brought it.
  std::uint16_t Serve(const std::string& reply) {
    server_ = std::make_unique<TRequestServer>(
        [reply, seen = seen_] { return std::make_unique<FixedReplyHandler>(reply, seen); });
    server_->Start(0);
    return server_->Port();
  }

  // Runs the tool through the shell and waits for its end. The arguments go in as they are, so a
  // caller must quote blanks and shell characters itself. Standard input is a file even when
  // empty, so the tool never waits for the terminal.
  ToolRun Run(const std::string& arguments, const std::string& input = "") {
    WriteBytes(dir_ / "in", input);
    const std::string command = "\"" + tool_.string() + "\" " + arguments + " < \"" +
                                (dir_ / "in").string() + "\" > \"" + (dir_ / "out").string() +
                                "\" 2> \"" + (dir_ / "err").string() + "\"";
    int status = std::system(command.c_str());
#ifndef _WIN32
    // std::system returns a wait status here, not the exit code, so the code has to be taken out
    // of it.
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return {status, ReadBytes(dir_ / "out"), ReadBytes(dir_ / "err")};
  }

  std::filesystem::path tool_;
  TempDir dir_;
  std::shared_ptr<LastRequest> seen_ = std::make_shared<LastRequest>();
  std::unique_ptr<TRequestServer> server_;
};

const char kSuccess[] =
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
    "<ResultMessage>读卡成功</ResultMessage><CardNo>4660</CardNo></DoorResponse>";
// The blank after the message text belongs to the reply. The output is compared exactly, so it
// must come through.
const char kFailure[] =
    "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
    "<ResultMessage>注销卡失败 </ResultMessage><CardNo>0</CardNo></DoorResponse>";

// Result code 200 ends the tool with 0 and 500 ends it with 1, and the reply is printed in both
// cases. The two runs also put the port option before and after the command, in its short and long
// form.
TEST_F(PmsRequestTool, ExitStatusFollowsTheReply) {
  const std::string port = std::to_string(Serve(kSuccess));
  const ToolRun ok = Run("-p " + port + " read");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, std::string(kSuccess) + "\n");
  EXPECT_EQ(seen_->Get(), "<DoorRequest type=\"ReadCard\"></DoorRequest>");

  server_.reset();
  const std::string port2 = std::to_string(Serve(kFailure));
  const ToolRun failed = Run("erase --port " + port2);
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_EQ(failed.out, std::string(kFailure) + "\n");
  EXPECT_EQ(seen_->Get(), "<DoorRequest type=\"EraseCard\"></DoorRequest>");
}

// Both cases end with status 2; only the error text tells them apart.
TEST_F(PmsRequestTool, NoReplyWhenClosedOrRefused) {
  const std::uint16_t port = Serve("");  // the handler raises: no reply
  const ToolRun closed = Run("-p " + std::to_string(port) + " read");
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.out, "");
  EXPECT_NE(closed.err.find("no reply"), std::string::npos) << closed.err;

  // The port number stays in use below, now with nobody listening, so the connection is refused.
  server_->Stop();
  const ToolRun refused = Run("-p " + std::to_string(port) + " read");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("cannot connect"), std::string::npos) << refused.err;
}

TEST_F(PmsRequestTool, IssueRequestIsBuiltFromOptions) {
  const std::string port = std::to_string(Serve(kSuccess));
  // The single quotes keep the shell from acting on & and < and from splitting at blanks. Each
  // time is split at its blank and not padded: '2008-5-1 8:05' becomes the date 2008-5-1 and the
  // time 8:05.
  const ToolRun run = Run("-p " + port +
                          " issue --building A --floor 03 --room 12 --guest '张三 & <Co>' "
                          "--register-id A1001 --checkin '2008-5-1 8:05' "
                          "--checkout '2098-05-03 12:00:00' --copy --keep");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(seen_->Get(),
            "<DoorRequest type=\"IssueCard\"><RequestID></RequestID><RegisterId>A1001</RegisterId>"
            "<BuildingCode>A</BuildingCode><FloorCode>03</FloorCode><RoomCode>12</RoomCode>"
            "<GuestName>张三 &amp; &lt;Co&gt;</GuestName><CheckInDate>2008-5-1</CheckInDate>"
            "<CheckInTime>8:05</CheckInTime><CheckOutDate>2098-05-03</CheckOutDate>"
            "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>True</IsCopy>"
            "<KeepConnection>True</KeepConnection></DoorRequest>");
}

TEST_F(PmsRequestTool, SendsAFileOrStandardInputAsItIs) {
  const std::string port = std::to_string(Serve(kSuccess));
  // Odd blanks, line breaks and a non-ASCII letter would show any reformatting on the way.
  const std::string text = "<x type=' ReadCard '>\n  <a>张</a>\n</x>\n";
  WriteBytes(dir_ / "request.xml", text);
  EXPECT_EQ(Run("-p " + port + " send \"" + (dir_ / "request.xml").string() + "\"").status, 0);
  EXPECT_EQ(seen_->Get(), text);
  EXPECT_EQ(Run("-p " + port + " send -", "from stdin").status, 0);
  EXPECT_EQ(seen_->Get(), "from stdin");
}

TEST_F(PmsRequestTool, BadCommandLineSendsNothing) {
  // No server is started. A refused connection would give status 2, so 3 shows that the command
  // line was turned down first.
  for (const char* arguments : {"", "issue", "frobnicate", "read --room 12", "-p 0 read",
                                "send /no/such/file", "read --unknown"}) {
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.status, 3) << arguments;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << arguments;
  }
  // Asking for help is no error: the text goes to standard output and the status is 0.
  const ToolRun help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

}  // namespace
