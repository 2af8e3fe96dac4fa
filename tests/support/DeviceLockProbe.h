#pragma once

#include <future>

#include "encoder/DeviceLock.h"

// Whether DeviceLock is held at this moment, by this thread or another: another thread
// tries to take it (a try_lock on the holder's own thread would be undefined).
inline bool DeviceLockHeldElsewhere() {
  return std::async(std::launch::async,
                    [] {
                      if (!DeviceLock.try_lock())
                        return true;
                      DeviceLock.unlock();
                      return false;
                    })
      .get();
}
