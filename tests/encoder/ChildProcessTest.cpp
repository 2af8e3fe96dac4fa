// Child processes started through the launcher, with shell commands as the children.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "encoder/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> Shell(ChildProcessLauncher& launcher, const std::string& script) {
  return launcher.Start("/bin/sh", {"-c", script});
}

// Reads everything up to the end of the child's output.
std::string ReadAll(ChildProcess& child) {
  std::string text;
  char c;
  while (child.Read(&c, 1, std::chrono::steady_clock::now() + 10s) ==
         ChildProcess::ReadStatus::Complete)
    text += c;
  return text;
}

bool Alive(long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

TEST(ChildProcessTest, PipesCarryInputOutputAndErrorAndTheEndIsReported) {
  ChildProcessLauncher launcher;
  auto child = Shell(launcher, "read line; echo \"got $line\"; echo oops >&2; exit 3");
  ASSERT_TRUE(child->Write("hello\n"));
  char got[10];
  ASSERT_EQ(child->Read(got, sizeof got, std::nullopt), ChildProcess::ReadStatus::Complete);
  EXPECT_EQ(std::string(got, sizeof got), "got hello\n");
  EXPECT_EQ(child->Read(got, 1, std::chrono::steady_clock::now() + 10s),
            ChildProcess::ReadStatus::Ended);
  EXPECT_EQ(child->Ended(10s), "exit status 3");
  EXPECT_EQ(child->TakeErrorOutput(), "oops\n");
  EXPECT_TRUE(child->OutputBroken());
  EXPECT_FALSE(child->Write("more\n"));  // its input is gone: no SIGPIPE ends this process
}

TEST(ChildProcessTest, ReadsTimeOutAndKillEndsTheChild) {
  ChildProcessLauncher launcher;
  auto child = Shell(launcher, "exec sleep 60");
  EXPECT_FALSE(child->OutputBroken());
  char c;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child->Read(&c, 1, start + 200ms), ChildProcess::ReadStatus::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(child->Ended(), std::nullopt);
  child->Kill();
  EXPECT_EQ(child->Ended(10s), "signal 9");
}

TEST(ChildProcessTest, ClosingTheInputEndsAReaderAndDestructionKillsTheRest) {
  ChildProcessLauncher launcher;
  auto reader = Shell(launcher, "cat >/dev/null");
  reader->CloseInput();
  EXPECT_EQ(reader->Ended(10s), "exit status 0");

  auto sleeper = Shell(launcher, "exec sleep 60");
  const long pid = sleeper->Id();
  ASSERT_TRUE(Alive(pid));
  sleeper.reset();
  EXPECT_FALSE(Alive(pid));  // killed and reaped
}

TEST(ChildProcessTest, ChildInheritsOnlyItsThreeStandardDescriptors) {
  ChildProcessLauncher launcher;
  TempDir dir;
  // A descriptor of this process without O_CLOEXEC, as a careless library leaves one.
  FILE* leaked = std::fopen((dir / "leak").c_str(), "w");
  ASSERT_NE(leaked, nullptr);
  auto child = Shell(launcher, "cd /proc/self/fd && echo *");
  const std::string fds = ReadAll(*child);
  std::fclose(leaked);
  // The shell's own descriptors besides: none above 2 comes from this process, so the
  // listing holds 0, 1, 2 and at most the one the shell's glob opened.
  EXPECT_TRUE(fds == "0 1 2\n" || fds == "0 1 2 3\n") << fds;
}

TEST(ChildProcessTest, AChildStartedFromAThreadThatEndedLivesOn) {
  // The parent-death signal follows the thread that forked: the launcher forks from a
  // thread of its own, so that a caller's thread may end.
  ChildProcessLauncher launcher;
  std::unique_ptr<ChildProcess> child;
  std::thread([&] { child = Shell(launcher, "exec sleep 60"); }).join();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(child->Ended(), std::nullopt);
}

TEST(ChildProcessTest, AProgramThatCannotStartIsAnErrorWithTheSystemsReason) {
  ChildProcessLauncher launcher;
  TempDir dir;
  WriteBytes(dir / "not-a-program", "just text");
  const struct {
    std::filesystem::path program;
    const char* reason;
  } cases[] = {{dir / "missing", "No such file or directory"},
               {dir / "not-a-program", "Permission denied"}};
  for (const auto& c : cases) {
    try {
      launcher.Start(c.program, {});
      ADD_FAILURE() << c.program << " started";
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(c.program.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

}  // namespace
