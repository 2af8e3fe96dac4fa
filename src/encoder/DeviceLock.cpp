#include "encoder/DeviceLock.h"

#include "config/LogFileUnit.h"

TDeviceLock DeviceLock;

void LogTurnedAway() {
  Log("程序正在停止，设备操作未执行");
}

void TDeviceLock::lock() {
  std::unique_lock lock(mutex_);
  if (closed_)
    throw TDeviceClosed();
  if (!held_) {
    held_ = true;  // nobody waits while the lock is free
    return;
  }
  TWaiter self;
  (tail_ != nullptr ? tail_->Next : head_) = &self;
  tail_ = &self;
  ++waiting_;
  // unlock and Close take the waiter out of the queue before they set its state and
  // wake it, both under the mutex: once awake, `self` is no longer referred to.
  self.Wake.wait(lock, [&self] { return self.State != TWaiter::TState::Waiting; });
  if (self.State == TWaiter::TState::Refused)
    throw TDeviceClosed();
}

bool TDeviceLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (closed_ || held_)
    return false;
  held_ = true;
  return true;
}

void TDeviceLock::unlock() {
  std::lock_guard lock(mutex_);
  if (head_ == nullptr) {
    held_ = false;
    released_.notify_all();
    return;
  }
  // Handed over: the lock stays held, now by the first waiter.
  TWaiter* next = head_;
  head_ = next->Next;
  if (head_ == nullptr)
    tail_ = nullptr;
  --waiting_;
  next->State = TWaiter::TState::Granted;
  next->Wake.notify_one();
}

void TDeviceLock::TurnAway() {
  std::lock_guard lock(mutex_);
  RefuseAll();
}

void TDeviceLock::RefuseAll() {
  closed_ = true;
  while (head_ != nullptr) {
    TWaiter* waiter = head_;
    head_ = waiter->Next;
    waiter->State = TWaiter::TState::Refused;
    waiter->Wake.notify_one();
  }
  tail_ = nullptr;
  waiting_ = 0;
}

bool TDeviceLock::Close(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  RefuseAll();
  if (!released_.wait_for(lock, wait, [this] { return !held_; }))
    return false;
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

std::size_t TDeviceLock::WaitingCount() {
  std::lock_guard lock(mutex_);
  return waiting_;
}
