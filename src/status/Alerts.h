#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "status/RunStatus.h"

// The alerts of a run: what an administrator must hear of without asking, each said
// once when it starts and once when it ends.
//
//   encoder not answering   its host process is not running (it could not be started
//                           again), or its last call was lost in the host (the host
//                           died, hung past the call's time-out or broke the protocol)
//                           and none has succeeded since. Ends when the host runs and a
//                           call succeeded.
//   host restarting         its host process was started again kHostRestarts times
//                           within kHostRestartWindow. Ends when it has not been
//                           restarted for kHostRestartWindow.
//   FIAS link down          the link has been down (from its drop or failed connect,
//                           through the attempts to make it again) for at least
//                           [Status] LinkDownAlertMinutes. Ends when it is linked again.
//
// TAlerts looks at snapshots of the run's status on a thread of its own; nothing that
// reports to the status waits for it. Each start and end goes to the sink that the
// run installs (the log, in the system's words; from the service also standard error
// and the system's event log).

enum class TAlertKind { EncoderNotAnswering, HostRestarting, FiasLinkDown };

struct TAlert {
  TAlertKind Kind = TAlertKind::EncoderNotAnswering;
  bool Starts = true;  // false: it ends
  // The encoder's name in the status ("1", or its key coder); empty for the link.
  std::string Encoder;
  // Starts: why (the host's last failure, the last restart's reason); the link's
  // down-since time for both.
  std::string Detail;
  TStatusTime Time{};

  // The line for the log, in the system's words.
  std::string LogLine() const;
  // The line for standard error and the event log, as the service's own lines are.
  std::string Text() const;
};

// Where the run says its alerts. Called on the alerts' thread.
class TAlertSink {
 public:
  virtual ~TAlertSink() = default;
  virtual void Alert(const TAlert& alert) = 0;
};

struct TAlertOption {
  // How long the FIAS link must be down before it is said; 0: when it is first seen
  // down.
  std::chrono::minutes LinkDownAlert{5};
};

inline constexpr std::size_t kHostRestarts = 3;
inline constexpr std::chrono::minutes kHostRestartWindow{15};
// The longest LinkDownAlertMinutes: one day.
inline constexpr std::int32_t kMaxLinkDownAlertMinutes = 1440;

// Reads [Status] LinkDownAlertMinutes of Option.ini; throws std::invalid_argument
// naming the key for a value outside 0 to kMaxLinkDownAlertMinutes.
TAlertOption LoadAlertOption(const std::filesystem::path& optionIni);

class TAlerts {
 public:
  // `sink` may be null: nothing is said (only Look's answer).
  TAlerts(const TRunStatus& status, TAlertOption option, TAlertSink* sink);
  ~TAlerts();
  TAlerts(const TAlerts&) = delete;
  TAlerts& operator=(const TAlerts&) = delete;

  // Looks at the status every `period` on a thread of its own until Stop.
  void Start(std::chrono::milliseconds period);
  void Stop();

  // One look at the status now: says what started and what ended since the last look
  // and returns it. Only one thread looks at a time (the alerts' own, once started).
  std::vector<TAlert> Look();
  // The same for a snapshot taken by the caller.
  std::vector<TAlert> Look(const TRunStatusSnapshot& snapshot);

 private:
  // What the alerts remember of one encoder between looks.
  struct TEncoderWatch {
    bool NotAnswering = false;
    bool Restarting = false;
    std::uint64_t RestartsSeen = 0;
    std::deque<TStatusTime> Restarts;  // when each restart was seen, within the window
  };

  void Say(std::vector<TAlert>& said, TAlert alert);
  void Run(std::chrono::milliseconds period);

  const TRunStatus& status_;
  const TAlertOption option_;
  TAlertSink* const sink_;

  std::vector<TEncoderWatch> encoders_;
  // The down-since of the link down that was said; none while none is.
  std::optional<TStatusTime> linkDownSaid_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};
