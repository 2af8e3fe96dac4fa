#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

// The states a service reports to a service manager that wants to be told each step
// (Windows' Service Control Manager), kept in the order the manager accepts them:
//
//   StartPending (check point 1, 2, ...) -> Running -> StopPending (1, 2, ...) -> Stopped
//
// A step's report carries how long the step may take at most (the wait hint): a
// pending state whose check point has not moved on within it looks hung. Running is
// reported only from StartPending: a stop requested while the service starts goes
// straight on to StopPending. Nothing follows Stopped.
enum class TServiceState { StartPending, Running, StopPending, Stopped };

struct TServiceStatusReport {
  TServiceState State = TServiceState::StartPending;
  // Whether the manager may send the stop (and shut-down) controls: only while Running.
  bool AcceptsStop = false;
  // Moves on with each step of a pending state; 0 outside them.
  std::uint32_t CheckPoint = 0;
  std::chrono::milliseconds WaitHint{0};
  // With Stopped: the program's exit status, 0 after an orderly stop.
  int ExitStatus = 0;
};

// Makes the reports of one service run and hands each to `send`, one at a time, from
// whichever thread takes the step (the service's own, or the manager's control
// handler).
class TServiceStatus {
 public:
  using TSend = std::function<void(const TServiceStatusReport&)>;
  explicit TServiceStatus(TSend send);

  // A step of the start-up that may take up to `longest`.
  void Starting(std::chrono::milliseconds longest);
  // The service serves.
  void Running();
  // A step of the shut-down that may take up to `longest`.
  void Stopping(std::chrono::milliseconds longest);
  // The service has ended with `exitStatus`.
  void Stopped(int exitStatus);

  TServiceState State() const;

 private:
  void Send(TServiceState state, std::chrono::milliseconds longest, int exitStatus);

  mutable std::mutex mutex_;
  TSend send_;
  TServiceState state_ = TServiceState::StartPending;
  std::uint32_t checkPoint_ = 0;
  bool stopped_ = false;
};
