#pragma once

#include <chrono>
#include <condition_variable>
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
// At shut-down, Close waits a bounded time for the operation in progress and then keeps
// the lock for good, so that nothing new starts on the device while its port is being
// closed and afterwards: a connection thread that outlived the server's stop and asks
// for the lock gets TDeviceClosed instead of reaching a closed port.
class TDeviceLock {
 public:
  // Waits for the lock. Throws TDeviceClosed once Close has begun.
  void lock();
  bool try_lock();
  void unlock();

  // Closes the device for good: every later lock throws. Waits up to `wait` for the
  // operation in progress; true when it ended (the lock is then held by the closer and
  // the port may be closed), false when the wait ran out (an operation is still
  // running: the port must not be closed under it).
  bool Close(std::chrono::milliseconds wait);
  // Opens the device lock again after a Close whose holder is done (a new run in the
  // same process, as tests make).
  void Reopen();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool closed_ = false;
};

// The process-wide device lock, held around every device operation of every kind.
extern TDeviceLock DeviceLock;
