#pragma once

#include <string>

// The abstract hand-tag device. A hand tag is a numbered tag that the device issues,
// reads and erases; its number, the hand number, is text (UTF-8 inside the process).
// This system supplies no device: an installation provides a descendant and points
// Hand at it.
//
// Callers hold DeviceLock (device/BaseDoorlockUnit.h) around every operation, so at
// most one device operation runs at a time and a device needs no lock of its own.
class TBaseHand {
 public:
  virtual ~TBaseHand() = default;

  // The device's own settings dialog (the main window's Options command).
  virtual void ShowOptionDialog() = 0;
  // The results of OpenPort and ClosePort are not used by this system.
  virtual bool OpenPort() = 0;
  virtual void Beep() = 0;
  virtual bool ClosePort() = 0;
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
