#pragma once

#include <string>

#include "kinds/BaseDeviceUnit.h"

// The abstract hand-tag device (see TBaseDevice). A hand tag is a numbered tag that
// the device issues, reads and erases; its number, the hand number, is text (UTF-8
// inside the process). An installation points Hand at its device.
class TBaseHand : public TBaseDevice {
 public:
  // Issue, read or erase a tag. HandNo is output only: callers pass an empty text and
  // the device fills in the number of the tag concerned. Whatever the device leaves
  // in it after a failed IssueHand still reaches the reply.
  virtual bool IssueHand(std::string& HandNo) = 0;
  virtual bool ReadHand(std::string& HandNo) = 0;
  virtual bool EraseHand(std::string& HandNo) = 0;
};

// The hand-tag device of this process, or null when there is none. Not owned: whoever
// sets it owns the device and keeps it alive while the server runs.
extern TBaseHand* Hand;
