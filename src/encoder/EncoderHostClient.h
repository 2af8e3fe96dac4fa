#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "encoder/ChildProcess.h"
#include "encoder/EncoderHostProtocol.h"
#include "encoder/WrenDll.h"

// The run's status, reported to (status/RunStatus.h); not owned.
class TEncoderStatus;

// The encoder library run in the encoder host (doorlock-encoder-host), a process of
// its own, so that the library's bitness need not be the server's and a crash or hang
// in it does not take the server down. Each function sends one message to the host
// and waits for its answer.
//
// - A host that ended between two calls (it crashed, or was killed) is replaced before
//   the next call; when a port was open, the new host opens it again with the port
//   index of the last opencomm that succeeded. The log says so, and why.
// - A host that could not be started at all (when its owner lets the start wait for
//   the first call) is tried again at each call, until one starts; an opencomm that
//   no host could take is opened by the first host that starts. Until a host has
//   started, a closecomm succeeds without one: no library holds the port.
// - A stop request that comes while a host's answer to its start is awaited ends that
//   host at once: the constructor throws TEncoderStartStopped, a call fails.
// - A call that the host does not answer (it dies, answers with a malformed message,
//   or takes longer than the call time-out its owner gives, after which it is killed)
//   returns HostLost; the log says which function and why.
//
// A host's start given up because the program is to stop.
class TEncoderStartStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Used by one thread at a time (the callers hold DeviceLock).
class TEncoderHostClient final : public TWrenLibrary {
 public:
  // The status of a call that the host did not answer. Outside the statuses of the
  // simulated encoder (-1 to -8).
  static constexpr std::int32_t HostLost = -1000;
  // The host program's name (on Windows with ".exe", or "32.exe" for the 32-bit one).
  static const std::string_view HostName;
  // How many seconds one call may take (0 or less: no limit), asked at each call and
  // at the host's start.
  using TCallTimeout = std::function<std::int32_t()>;
  // Whether the program is to stop, asked while a starting host's answer is awaited;
  // empty: never.
  using TStopRequested = std::function<bool()>;
  // When the first host starts.
  enum class TFirstStart {
    Now,  // in the constructor, which throws when it cannot
    // At the first call: a host that cannot be started fails the call (logged) and is
    // tried again at the next one.
    AtFirstCall,
  };

  // Starts the host of `programFolder` for `library` (a full path) and waits for its
  // answer. Throws std::runtime_error
  //   "Cannot load the library "<library>": <reason>" when the library cannot be
  //     loaded, no host can load it (on Windows: a file of another machine type), or
  //     the host cannot be started (its file missing, or refused by the system);
  //   "The library "<library>" has no function "<name>"" for a missing function;
  // TEncoderStartStopped when `stopRequested` said so while the host's answer was
  // awaited. With TFirstStart::AtFirstCall it starts nothing and throws nothing. The
  // host's losses and restarts are reported to `status` (may be null).
  TEncoderHostClient(std::filesystem::path library, std::filesystem::path programFolder,
                     TCallTimeout callTimeout, TEncoderStatus* status = nullptr,
                     TStopRequested stopRequested = {}, TFirstStart firstStart = TFirstStart::Now);
  // Ends the host: closes its input, waits a little for its end, then kills it.
  ~TEncoderHostClient() override;

  std::int32_t opencomm(std::int32_t port) override;
  std::int32_t closecomm() override;
  std::int32_t makecard(const char* flag, const char* cardNo, const char* room, const char* start,
                        const char* end, const char* field, const char* hotel) override;
  std::int32_t readcard(char* buffer, const char* hotel) override;
  std::int32_t deletecard(const char* hotel) override;

  // The running host's process id; 0 when none runs.
  long HostId() const { return host_ != nullptr ? host_->Id() : 0; }

 private:
  // Runs `call` in the host (replacing a host that ended first) and returns its
  // result; none when the host did not answer.
  std::optional<EncoderHostProtocol::TResult> Call(const EncoderHostProtocol::TCall& call);
  // One exchange with the running host. False when it did not answer; `why` then says
  // why and the host has been ended. `*unsent` (when given) is set when the host had
  // ended before it could take the call.
  bool Exchange(const EncoderHostProtocol::TCall& call, EncoderHostProtocol::TResult& result,
                std::string& why, bool* unsent = nullptr);
  // A new host, started and loaded. Throws the start-up errors of the constructor.
  std::unique_ptr<ChildProcess> StartHost();
  // Waits for the starting `host`'s first message until `deadline`, looking at the stop
  // request meanwhile; false when the deadline passed first.
  bool AwaitReady(ChildProcess& host, ChildProcess::Deadline deadline);
  // Replaces a host that ended (or was ended) by a new one, opening the port again;
  // starts the first host when none has run yet. False when no new host could be
  // started (logged).
  bool ReplaceHost(std::string why);
  // Kills the host and waits for its end; its end and last line of standard error.
  std::string EndHost();

  std::filesystem::path library_;
  std::filesystem::path programFolder_;
  // The host program for the library; found at the first start.
  std::filesystem::path program_;
  TCallTimeout callTimeout_;
  TStopRequested stopRequested_;
  // Whether a host has started since the client was made.
  bool started_ = false;
  ChildProcessLauncher launcher_;
  std::unique_ptr<ChildProcess> host_;
  // The port index of the last opencomm that succeeded (or that no host could take),
  // while no closecomm followed.
  std::optional<std::int32_t> openPort_;
  // Why the last call ended the host; empty when the host ended unseen.
  std::string lostWhy_;
  TEncoderStatus* status_ = nullptr;
};
