#pragma once

// What the hand-tag and member-card devices offer besides their own operations: the
// settings dialog and the port. This system supplies no such device: an installation
// provides a descendant and points the kind's process-wide reference at it.
//
// Callers hold DeviceLock (device/DeviceLock.h) around every operation, so at most one
// device operation runs at a time and a device needs no lock of its own.
class TBaseDevice {
 public:
  virtual ~TBaseDevice() = default;

  // The device's own settings dialog (the main window's Options command).
  virtual void ShowOptionDialog() = 0;
  // The results of OpenPort and ClosePort are not used by this system.
  virtual bool OpenPort() = 0;
  virtual void Beep() = 0;
  virtual bool ClosePort() = 0;
};
