#include "app/InterfaceSystemUnit.h"

#include <mutex>

#include "app/InterfaceKindUnit.h"
#include "device/WrenDoorlockUnit.h"

TInterfaceSystem::TInterfaceSystem(const std::filesystem::path& folder)
    : folder_(folder),
      previousOption_(Option),
      previousSysOption_(SysOption),
      previousLogFile_(LogFile),
      previousRecordManager_(DoorlockRecordManager),
      previousDoorlock_(Doorlock) {
  const std::filesystem::path ini = folder_ / "Option.ini";
  option_ = std::make_unique<TOption>(ini);
  option_->Load();
  Option = option_.get();
  sysOption_ = std::make_unique<TSysOption>(ini);
  sysOption_->Load();
  SysOption = sysOption_.get();
  // The name is fixed now: a run that goes past midnight keeps its start day's file.
  logFile_ = std::make_unique<TLogFile>(LogFileNameFor(folder_, Now()));
  LogFile = logFile_.get();
  recordManager_ = std::make_unique<TDoorlockRecordManager>(DatabaseConnectionFor(folder_, ini));
  DoorlockRecordManager = recordManager_.get();
  recordManager_->Open();
}

TInterfaceSystem::~TInterfaceSystem() {
  try {
    StopServer();
  } catch (...) {
    // Reported by whoever stopped the server first; here only the release matters.
  }
  if (threadsOutlived_) {
    // Late connection threads may still reach these: leave them alive.
    (void)device_.release();
    (void)wrenDll_.release();
    (void)recordManager_.release();
    (void)logFile_.release();
    (void)sysOption_.release();
    (void)option_.release();
    return;
  }
  if (Doorlock == device_.get())
    Doorlock = previousDoorlock_;
  device_.reset();
  wrenDll_.reset();
  DoorlockRecordManager = previousRecordManager_;
  recordManager_.reset();
  LogFile = previousLogFile_;
  logFile_.reset();
  SysOption = previousSysOption_;
  Option = previousOption_;
}

void TInterfaceSystem::OpenWrenDoorlock() {
  wrenDll_ = std::make_unique<TWrenDll>(folder_);
  OpenDevice(std::make_unique<TWrenDoorlock>(wrenDll_->Functions()));
}

void TInterfaceSystem::OpenDevice(std::unique_ptr<TBaseDoorlock> device) {
  device_ = std::move(device);
  if (device_ != nullptr)
    device_->OpenPort();
}

void TInterfaceSystem::StartServer(int kind, TInfoMemo* memo,
                                   TInterfaceServer::THandlerFactory factory) {
  InterfaceKind = kind;
  if (device_ != nullptr)
    Doorlock = device_.get();
  server_.Start(kind, memo, std::move(factory));
}

void TInterfaceSystem::StopServer() {
  try {
    server_.Stop();
  } catch (const TServerStopTimeout&) {
    threadsOutlived_ = true;
    throw;
  }
}

void TInterfaceSystem::ClosePort() {
  if (device_ == nullptr)
    return;
  std::lock_guard lock(DeviceLock);
  device_->ClosePort();
}
