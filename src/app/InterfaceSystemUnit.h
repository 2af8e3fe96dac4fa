#pragma once

#include <filesystem>
#include <memory>

#include "app/InterfaceServerUnit.h"
#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "device/BaseDoorlockUnit.h"
#include "device/WrenDll.h"
#include "doorlock/DoorlockRecordManagerUnit.h"

// The core objects of one run, created in the start-up order and released in the
// shut-down order, the same for the desktop program and for a test:
//
//   start-up:  settings (Option, SysOption) -> log -> database manager (opened; a
//              failure is logged) -> device (OpenPort) -> server
//   shut-down: server stopped -> ClosePort -> device -> database manager -> log
//
// Each object is published as its process-wide pointer while it lives; the previous
// pointers are put back at the end. When stopping the server gave up waiting for
// connection threads, everything those threads reach (device, database manager, log,
// settings) is left alive and published, so a late thread never touches a freed
// object; the process is about to end then anyway.
class TInterfaceSystem {
 public:
  // Start-up for the run folder `folder`: Option and SysOption loaded from its
  // Option.ini, the log named after today's date, the database manager created and
  // opened.
  explicit TInterfaceSystem(const std::filesystem::path& folder);
  ~TInterfaceSystem();
  TInterfaceSystem(const TInterfaceSystem&) = delete;
  TInterfaceSystem& operator=(const TInterfaceSystem&) = delete;

  // Loads the encoder library from the run folder, creates the encoder driver on it
  // and opens its port (the result is only logged). Throws, naming the file and the
  // function, when the library or one of its functions is missing.
  void OpenWrenDoorlock();
  // Takes `device` (may be null: no device) as the run's device and opens its port.
  void OpenDevice(std::unique_ptr<TBaseDoorlock> device);

  // What starting the main window does for its server: sets InterfaceKind, publishes
  // the device as Doorlock (when there is one) and starts the kind's server. Errors
  // as TInterfaceServer::Start.
  void StartServer(int kind, TInfoMemo* memo, TInterfaceServer::THandlerFactory factory);
  // Stops the server. Throws TServerStopTimeout when connection threads outlived the
  // wait; the server is stopped all the same.
  void StopServer();
  // Closes the device's port (the result is only logged), waiting for a device
  // operation still running on a late connection thread.
  void ClosePort();

  const std::filesystem::path& Folder() const { return folder_; }
  TInterfaceServer& Server() { return server_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<TOption> option_;
  std::unique_ptr<TSysOption> sysOption_;
  std::unique_ptr<TLogFile> logFile_;
  std::unique_ptr<TDoorlockRecordManager> recordManager_;
  std::unique_ptr<TWrenDll> wrenDll_;  // outlives the driver made on it
  std::unique_ptr<TBaseDoorlock> device_;
  TInterfaceServer server_;
  bool threadsOutlived_ = false;

  TOption* previousOption_;
  TSysOption* previousSysOption_;
  TLogFile* previousLogFile_;
  TDoorlockRecordManager* previousRecordManager_;
  TBaseDoorlock* previousDoorlock_;
};
