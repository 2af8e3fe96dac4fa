/*
 * Filters the calls of a service run so that reports go out only in an accepted order, then builds
 * and sends each one. The lock is held through send_, which keeps reports in order but means the
 * callback must not call back into this object.
 */
#include "platform/ServiceStatus.h"

#include <utility>

TServiceStatus::TServiceStatus(TSend send) : send_(std::move(send)) {}

void TServiceStatus::Starting(std::chrono::milliseconds longest) {
  std::lock_guard lock(mutex_);
  if (state_ == TServiceState::StartPending && !stopped_)
    Send(TServiceState::StartPending, longest, 0);
}

void TServiceStatus::Running() {
  std::lock_guard lock(mutex_);
  if (state_ == TServiceState::StartPending && !stopped_)
    Send(TServiceState::Running, std::chrono::milliseconds(0), 0);
}

void TServiceStatus::Stopping(std::chrono::milliseconds longest) {
  std::lock_guard lock(mutex_);
  if (!stopped_)
    Send(TServiceState::StopPending, longest, 0);
}

void TServiceStatus::Stopped(int exitStatus) {
  std::lock_guard lock(mutex_);
  if (!stopped_)
    Send(TServiceState::Stopped, std::chrono::milliseconds(0), exitStatus);
  // Set even when already stopped; a second call sends nothing, so the first exit status stands.
  stopped_ = true;
}

TServiceState TServiceStatus::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void TServiceStatus::Send(TServiceState state, std::chrono::milliseconds longest, int exitStatus) {
  // Two Starting calls give check points 1 and 2, Running gives 0, and the first Stopping gives 1
  // again.
  const bool pending = state == TServiceState::StartPending || state == TServiceState::StopPending;
  // A new pending state counts its steps from 1.
  checkPoint_ = !pending ? 0 : state == state_ ? checkPoint_ + 1 : 1;
  state_ = state;
  TServiceStatusReport report;
  report.State = state;
  report.AcceptsStop = state == TServiceState::Running;
  report.CheckPoint = checkPoint_;
  report.WaitHint = pending ? longest : std::chrono::milliseconds(0);
  report.ExitStatus = exitStatus;
  send_(report);
}
