// The encoder host program against the simulated encoder library: its first message,
// each function, the simulator's journal, and the end on a malformed message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/ChildProcess.h"
#include "encoder/EncoderHostProtocol.h"
#include "encoder/WrenDll.h"
#include "platform/SharedLibrary.h"
#include "support/BuildFiles.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace EncoderHostProtocol;
using namespace std::chrono_literals;

class EncoderHostTest : public ::testing::Test {
 protected:
  // Starts the host on `library` and reads its first message.
  TReady Start(const fs::path& library) {
    host_ = launcher_.Start(BuildFiles::kEncoderHost, {PathText(library)});
    return DecodeReady(ReadBody());
  }

  std::string ReadBody() {
    std::array<unsigned char, kLengthSize> length{};
    EXPECT_EQ(host_->Read(reinterpret_cast<char*>(length.data()), length.size(), Deadline()),
              ChildProcess::ReadStatus::Complete);
    std::string body(BodyLength(length), '\0');
    EXPECT_EQ(host_->Read(body.data(), body.size(), Deadline()),
              ChildProcess::ReadStatus::Complete);
    return body;
  }

  TResult Run(const TCall& call) {
    EXPECT_TRUE(host_->Write(Encode(call)));
    return DecodeResult(ReadBody());
  }

  // The simulator's journal: COM1's, or `file` of another port.
  std::vector<std::string> Journal(const char* file = "WrenSim.log") const {
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(dir_ / file));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  static ChildProcess::Deadline Deadline() { return std::chrono::steady_clock::now() + 30s; }

  TempDir dir_;
  fs::path library_ = dir_ / TWrenLibrary::FileName;
  ChildProcessLauncher launcher_;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(EncoderHostTest, RunsEachFunctionAsTheLibraryWouldInProcess) {
  fs::copy_file(BuildFiles::kWrenDll, library_);
  const TReady ready = Start(library_);
  ASSERT_EQ(ready.Result, TLoadResult::Loaded) << ready.Detail;

  TCall call;
  call.Function = TFunction::opencomm;
  call.Port = 2;
  EXPECT_EQ(Run(call).Status, 0);
  call.Function = TFunction::deletecard;  // a null hotel identity, then an empty one
  EXPECT_EQ(Run(call).Status, 0);
  call.Texts[0] = "";
  EXPECT_EQ(Run(call).Status, 0);
  call.Function = TFunction::makecard;
  call.Texts = {"0", "00002", "\xBE\xC6", "200805011430", "200805031200", "00", std::nullopt};
  EXPECT_EQ(Run(call).Status, 0);
  call.Function = TFunction::readcard;
  call.Buffer.fill(' ');
  call.Texts[0] = std::nullopt;
  const TResult read = Run(call);
  EXPECT_EQ(read.Status, 0);
  EXPECT_EQ(std::string(read.Buffer.data(), 35),
            std::string("0000002020080501143020080503120001", 32) + "\xBE\xC6" + '\0');
  EXPECT_EQ(read.Buffer[69], ' ');  // the rest of the buffer as it was sent
  call.Function = TFunction::closecomm;
  EXPECT_EQ(Run(call).Status, 0);
  EXPECT_EQ(Run(call).Status, -2);  // the port is closed by now

  // COM3's encoder until its port closed, then COM1's.
  EXPECT_EQ(Journal("WrenSim-COM3.log"),
            (std::vector<std::string>{
                "opencomm 2 -> 0",
                "deletecard (null) -> 0",
                "deletecard -> 0",
                "makecard 0|00002|\xBE\xC6|200805011430|200805031200|00|(null) -> 0",
                "readcard (null) -> 0",
                "closecomm -> 0",
            }));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"closecomm -> -2"}));
  host_->CloseInput();
  EXPECT_EQ(host_->Ended(10s), "exit status 0");
  EXPECT_EQ(host_->TakeErrorOutput(), "");
}

TEST_F(EncoderHostTest, FirstMessageSaysWhyTheLibraryDidNotLoad) {
  TReady ready = Start(library_);  // no library there
  EXPECT_EQ(ready.Result, TLoadResult::CannotLoad);
  EXPECT_FALSE(ready.Detail.empty());  // the loader's reason, in the system's words
  EXPECT_EQ(host_->Ended(10s), "exit status 1");

  fs::copy_file(BuildFiles::kWrenDllWithoutDeletecard, library_);
  ready = Start(library_);
  EXPECT_EQ(ready.Result, TLoadResult::MissingFunction);
  EXPECT_EQ(ready.Detail, "deletecard");
  EXPECT_EQ(host_->Ended(10s), "exit status 1");
}

TEST_F(EncoderHostTest, MalformedMessageEndsTheHostWithOneLineOnStandardError) {
  fs::copy_file(BuildFiles::kWrenDll, library_);
  const struct {
    const char* name;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"too long", std::string("\x01\x00\x01\x00", 4),
       "a message of 65537 bytes is too long (at most 65536)"},
      {"another version", std::string("\x03\x00\x00\x00\x07\x02\x01", 7), "version 7 instead of 1"},
      {"cut short", std::string("\x09\x00\x00\x00\x01\x02", 6), "the input ends inside a message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Start(library_).Result, TLoadResult::Loaded);
    ASSERT_TRUE(host_->Write(c.bytes));
    if (std::string(c.name) == "cut short")
      host_->CloseInput();
    EXPECT_EQ(host_->Ended(10s), "exit status 3");
    char c1;
    EXPECT_EQ(host_->Read(&c1, 1, Deadline()), ChildProcess::ReadStatus::Ended);  // nothing more
    // One line, ended as the system ends lines in text (CRLF on Windows).
    std::string line = host_->TakeErrorOutput();
    std::erase(line, '\r');
    EXPECT_EQ(line, "doorlock-encoder-host: malformed message: " + std::string(c.line) + "\n");
  }
  EXPECT_EQ(Journal(), std::vector<std::string>());  // no call reached the library
}

}  // namespace
