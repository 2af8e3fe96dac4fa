#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A program started by ChildProcessLauncher, with pipes to its standard input and
// output, and its standard error read by this process (kept for a message). It
// inherits no other handle or descriptor of this process. Used by one thread at a
// time.
class ChildProcess {
 public:
  enum class ReadStatus {
    Complete,  // all the bytes asked for were read
    Ended,     // its standard output closed first
    TimedOut,  // the deadline passed first
  };
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Kills the program when it still runs and waits for its end.
  virtual ~ChildProcess() = default;

  // Writes all of `bytes` to its standard input. False when it no longer reads them
  // (its end of the pipe closed: it has ended).
  virtual bool Write(std::string_view bytes) = 0;
  // Reads exactly `size` bytes of its standard output into `data`, waiting until
  // `deadline` (std::nullopt: for ever). Its standard error is collected meanwhile.
  virtual ReadStatus Read(char* data, std::size_t size, Deadline deadline) = 0;
  // Waits until its standard output has bytes to read or has closed, or it has ended;
  // false when `deadline` passed first. Reads nothing of its output.
  virtual bool AwaitOutput(Deadline deadline) = 0;
  // Whether its standard output has closed, or holds bytes nobody asked for: either
  // way it cannot answer a message. Does not wait.
  virtual bool OutputBroken() = 0;
  // What it has written to its standard error so far (at most its last 4 KiB), read
  // without waiting; cleared by the call.
  virtual std::string TakeErrorOutput() = 0;

  // Closes its standard input: a program that reads to the end of it then ends.
  virtual void CloseInput() = 0;
  // Ends it at once (SIGKILL, TerminateProcess).
  virtual void Kill() = 0;
  // How it ended ("exit status 3", "signal 9", "exit status 0xC0000005"), once it
  // has; std::nullopt while it runs. Waits up to `wait` for the end.
  virtual std::optional<std::string> Ended(
      std::chrono::milliseconds wait = std::chrono::milliseconds(0)) = 0;
  // Its process id, for messages and tests.
  virtual long Id() const = 0;
};

// Starts child processes that cannot outlive this process: on Linux each is forked
// from one thread of the launcher's own with PR_SET_PDEATHSIG (the signal follows the
// thread that forked, so no passing thread may fork), on Windows each is put into the
// launcher's job object, which kills them when its last handle closes. Destroying the
// launcher kills the children it started that still run; it must outlive their
// ChildProcess objects.
class ChildProcessLauncher {
 public:
  ChildProcessLauncher();
  ~ChildProcessLauncher();
  ChildProcessLauncher(const ChildProcessLauncher&) = delete;
  ChildProcessLauncher& operator=(const ChildProcessLauncher&) = delete;

  // Starts `program` with `arguments` (UTF-8), without a console window on Windows,
  // in the working folder `workingFolder` (empty: this process's own). Throws
  // std::runtime_error with the system's reason when it cannot be started (the file
  // missing, not executable, of a kind the system does not run, the working folder
  // missing).
  std::unique_ptr<ChildProcess> Start(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingFolder = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
