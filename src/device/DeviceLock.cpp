/*
 * One mutex guards two flags: held_ marks the lock as taken, closed_ turns new callers away.
 * Waiters sleep on released_ and look at both flags again when woken.
 */
#include "device/DeviceLock.h"

TDeviceLock DeviceLock;

void TDeviceLock::lock() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return closed_ || !held_; });
  if (closed_)
    throw TDeviceClosed();
  held_ = true;
}

bool TDeviceLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (closed_ || held_)
    return false;
  held_ = true;
  return true;
}

void TDeviceLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // lock() and Close wait on the same condition, so waking just one waiter could miss Close.
  released_.notify_all();
}

bool TDeviceLock::Close(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  released_.notify_all();  // waiting callers give up now
  if (!released_.wait_for(lock, wait, [this] { return !held_; }))
    return false;
  // Taken without a holder that would release it, until Reopen.
  held_ = true;
  return true;
}

void TDeviceLock::Reopen() {
  {
    std::lock_guard lock(mutex_);
    closed_ = false;
    held_ = false;
  }
  released_.notify_all();
}
