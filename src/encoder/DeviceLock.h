#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>

// The device was closed for good (the program is shutting down): no device operation
// may start any more.
class TDeviceClosed : public std::runtime_error {
 public:
  TDeviceClosed() : std::runtime_error("The device has been closed") {}
};

// The process-wide device lock: one device operation (with the steps that belong with
// it) at a time, for every kind's device. A lockable, for std::lock_guard.
//
// Callers get the device in the order they asked for it: a caller that has to wait
// joins the end of a queue, and unlock hands the lock straight to the first in the
// queue, so that neither a later caller nor the one that just released can take it
// first. With an encoder that takes seconds per card, a terminal that keeps asking
// can otherwise starve another one for many cards.
//
// A stop first turns away every caller that has not reached the device (TurnAway): the
// waiting ones and every later one get TDeviceClosed, so that no request that arrives
// or waits while the program stops starts on the encoder, while the operation in
// progress finishes. Close then waits a bounded time for that operation and keeps the
// lock for good, so that nothing new starts on the device while its port is being
// closed and afterwards.
class TDeviceLock {
 public:
  // Waits for the lock, behind every caller already waiting. Throws TDeviceClosed once
  // Close has begun, also to a caller that was waiting then.
  void lock();
  // Takes the lock only when it is free and nobody is waiting for it.
  bool try_lock();
  // Passes the lock to the first waiting caller, or frees it.
  void unlock();

  // Turns away every caller waiting now and every later one (they throw TDeviceClosed);
  // the holder, if any, keeps the lock until it unlocks. Does not wait.
  void TurnAway();
  // Closes the device for good: every waiting and every later lock throws. Waits up to
  // `wait` for the operation in progress; true when it ended (the lock is then held by
  // the closer and the port may be closed), false when the wait ran out (an operation
  // is still running: the port must not be closed under it).
  bool Close(std::chrono::milliseconds wait);
  // Opens the device lock again after a Close whose holder is done (a new run in the
  // same process, as tests make).
  void Reopen();

  // How many callers are waiting in lock() at this moment.
  std::size_t WaitingCount();

 private:
  // One caller waiting in lock(), on its own stack; queued from head_ to tail_.
  struct TWaiter {
    enum class TState { Waiting, Granted, Refused };
    std::condition_variable Wake;
    TState State = TState::Waiting;
    TWaiter* Next = nullptr;
  };

  // Marks the lock closed and wakes every waiter refused; with mutex_ held.
  void RefuseAll();

  std::mutex mutex_;
  std::condition_variable released_;  // the lock became free (Close waits for that)
  bool held_ = false;
  bool closed_ = false;
  TWaiter* head_ = nullptr;
  TWaiter* tail_ = nullptr;
  std::size_t waiting_ = 0;
};

// The process-wide device lock, held around every device operation of every kind.
extern TDeviceLock DeviceLock;

// Logs that a device operation was turned away because the program is stopping.
void LogTurnedAway();

// Runs `operation` (which returns whether it succeeded) with DeviceLock held. A caller
// that the lock turns away (the program is stopping) does not run it: the refusal is
// logged and false returned, so that the request is answered as a failed operation.
template <typename TOperation>
bool WithDeviceLock(TOperation&& operation) {
  try {
    DeviceLock.lock();
  } catch (const TDeviceClosed&) {
    LogTurnedAway();
    return false;
  }
  std::lock_guard lock(DeviceLock, std::adopt_lock);
  return operation();
}
