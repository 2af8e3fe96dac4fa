#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceServerUnit.h"
#include "app/StatusServerUnit.h"
#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "database/DoorlockRecordManagerUnit.h"
#include "encoder/BaseDoorlockUnit.h"
#include "encoder/DeviceLock.h"
#include "encoder/Encoder.h"
#include "encoder/WrenDll.h"
#include "fias/FiasKeyService.h"
#include "fias/FiasLink.h"
#include "keys/KeyService.h"
#include "opera/OperaEndpoint.h"
#include "platform/ScopedInstall.h"
#include "status/Alerts.h"
#include "status/RunStatus.h"

// The core objects of one run, created in the start-up order and released in the
// shut-down order, the same for the windowed program, the service and a test:
//
//   start-up:  missing data files from the program's defaults -> settings (Option,
//              SysOption) -> log -> database manager (opened; a
//              failure is logged) -> device (OpenPort) -> kind -> server
//   shut-down: server stopped -> ClosePort -> device -> database manager -> log
//
// Each object is published as its process-wide pointer while it lives; the previous
// values are put back at the end. The objects are shared with the server's connection
// threads: when stopping the server gave up waiting for some of them, those threads
// keep what they reach (device, database manager, log, settings) alive and published,
// and the device lock stays closed to them, so a late thread never touches a freed
// object or a closed port. The process is to end at once then (EndProcessNow).
class TInterfaceSystem {
 public:
  // Start-up for the run folder `folder`: the files it lacks copied from the defaults
  // folder beside the program (platform/DefaultFiles.h), Option and SysOption loaded
  // from its Option.ini, the log named after today's date, the database manager created and
  // opened. Throws std::runtime_error naming the file when Option.ini exists but
  // cannot be read (a missing one gives the defaults).
  explicit TInterfaceSystem(const std::filesystem::path& folder);
  ~TInterfaceSystem();
  TInterfaceSystem(const TInterfaceSystem&) = delete;
  TInterfaceSystem& operator=(const TInterfaceSystem&) = delete;

  // Starts the encoder host of `programFolder` on the encoder library `library` (a full
  // path), creates the encoder driver on it and opens its port (the result is only
  // logged). Throws, naming the file and the reason or the function, when the library
  // cannot be loaded, the host cannot be started or a function is missing. Without
  // arguments: the host of the program's own folder on the library of the folder the
  // system loads it from (encoder/EncoderLibrary.h: the program folder on
  // Windows, the run folder on Linux).
  void OpenWrenDoorlock();
  void OpenWrenDoorlock(const std::filesystem::path& library,
                        const std::filesystem::path& programFolder);
  // Takes `device` (may be null: no device) as the run's device and opens its port.
  void OpenDevice(std::unique_ptr<TBaseDoorlock> device);

  // Chooses the interface kind of this run: sets InterfaceKind and publishes the
  // device (when there is one) as Doorlock. Before the window and the server.
  void SelectKind(int kind);

  // Starts the FIAS link when [Fias] Enabled is 1 (the door-lock kind only): reads its
  // settings (std::invalid_argument naming the key for a bad value), starts the further
  // encoders' hosts and opens their ports (a library that cannot be loaded throws as
  // OpenWrenDoorlock does), then the key service and the link, whose state lines go to
  // `memo` (may be null) and the log. Does nothing when FIAS is off or without a device.
  void StartFias(TInfoMemo* memo);
  // Whether the FIAS link runs.
  bool FiasRunning() const { return link_ != nullptr; }
  // Starts OPERA Cloud's roomKeysOutbound endpoint when [Opera] Enabled is 1 (the
  // door-lock kind only): first replaces plain credentials in Option.ini by their
  // hashes, reads its settings (std::invalid_argument naming the key for a bad value)
  // and serves on the key operations that the FIAS link uses too (started here when
  // the link is off: the rooms and encoders of [Fias], [FiasRooms] and [EncoderN]).
  // Throws as TOperaEndpoint::Start when it cannot listen. Does nothing when it is off
  // or without a device.
  void StartOpera();
  bool OperaRunning() const { return opera_ != nullptr; }
  std::uint16_t OperaPort() const { return opera_ != nullptr ? opera_->Port() : 0; }

  // Starts the server of the selected kind, with the kind's handlers (or the handlers
  // `factory` makes). Errors as TInterfaceServer::Start.
  void StartServer(TInfoMemo* memo);
  void StartServer(TInfoMemo* memo, THandlerFactory factory);
  // Stops the FIAS link first (what waits for an encoder is answered as turned away,
  // the operations in progress finish and are answered, then LE), then the server.
  // Throws TServerStopTimeout when connection threads outlived the wait; the server is
  // stopped all the same.
  void StopServer();
  // What a stop tells its caller on the way.
  struct TStopHooks {
    // Before each step, the longest it may take (a service manager's wait hint).
    std::function<void(std::chrono::milliseconds)> Step;
    // The server's stop failed, as when it gave up waiting for threads still running
    // our code: the error's text. The stop goes on.
    std::function<void(const std::string&)> Error;
    // The process is about to end here, with status 1, because such threads run.
    std::function<void()> Ending;
  };
  // The end of a run, in its one order: the FIAS link (what waits for an encoder is
  // answered), the encoders turned away, the server (its stop line), the encoders'
  // ports. When threads still run our code after that, the process ends here with
  // status 1, before anything they use is released. Each step is done once, whoever
  // calls: the service, the window's close, the end of the session.
  void Stop(const TStopHooks& hooks = {});

  // Closes the device for good and then its port (the result is only logged): waits
  // up to the close wait for a device operation still running on a late connection
  // thread; when that runs out, the port is left open and the log says so. The same
  // for each further encoder.
  void ClosePort();

  // Whether stopping the server gave up on connection threads (or an encoder call of
  // the FIAS link) that still run.
  bool ThreadsOutlived() const { return threadsOutlived_ || fiasOutlived_; }

  // Serves the run's status on [Status] Port (platform/StatusServerUnit.h) when it is
  // set, after the server has started. Throws std::invalid_argument for a bad setting
  // and std::system_error when the port cannot be bound; the run goes on without it.
  void StartStatusServer();
  // The port the status is served on; 0 when it is not.
  std::uint16_t StatusPort() const { return statusServer_ != nullptr ? statusServer_->Port() : 0; }
  // Starts the run's alerts (status/Alerts.h) on the status, with [Status]
  // LinkDownAlertMinutes: each start and end goes to the log and to `sink` (may be
  // null: the log only), which lives until the stop. Throws std::invalid_argument for a
  // bad setting; the run goes on without them.
  void StartAlerts(TAlertSink* sink);
  // What the parts of this run report to.
  TRunStatus& Status() const { return *objects_->Status; }

  const std::filesystem::path& Folder() const { return folder_; }
  TInterfaceServer& Server() { return *server_; }

  // How long ClosePort waits for a device operation in progress.
  std::chrono::milliseconds ClosePortWait{10000};
  // How often the alerts look at the status.
  std::chrono::milliseconds AlertLookPeriod{1000};

 private:
  // The settings check's warnings (app/OptionCheckUnit.h), each one line in the log and
  // on standard error.
  void ReportOptionFindings();
  // Moves the card counter past the newest issue record when Option.ini holds an
  // older one (said once in the log and on standard error, and saved).
  void KeepCounterAheadOfRecords();

  // What a connection thread may reach; shared with the server's handler factory.
  struct TObjects {
    std::shared_ptr<TRunStatus> Status;
    std::shared_ptr<TOption> Option;
    std::shared_ptr<TSysOption> SysOption;
    std::shared_ptr<TLogFile> LogFile;
    std::shared_ptr<TDoorlockRecordManager> RecordManager;
    // The first encoder (none: no device), whose driver is published as Doorlock.
    std::shared_ptr<TEncoder> Encoder;
  };

  template <typename T>
  void Install(T& slot, T value) {
    installed_.push_back(std::make_unique<TScopedInstall<T>>(slot, value));
  }

  // Starts the further encoders of `option` and the key operations on them and the
  // first, once.
  void StartKeyOperations(const TFiasOption& option);
  // Stops the key operations and the protocols on them (FIAS, OPERA Cloud).
  void StopFias();
  // The first encoder's driver; null when there is none.
  TBaseDoorlock* FirstDriver() const;

  std::filesystem::path folder_;
  std::shared_ptr<TObjects> objects_;
  // Where the first encoder's library and host came from; further encoders use them.
  std::filesystem::path library_;
  std::filesystem::path programFolder_;
  // The FIAS link's further encoders, each with a lock of its own.
  std::vector<std::unique_ptr<TEncoder>> furtherEncoders_;
  // The key operations that the FIAS link and OPERA Cloud share, and their protocols.
  std::unique_ptr<TKeyService> operations_;
  std::unique_ptr<TFiasKeyService> keys_;
  std::unique_ptr<TFiasLink> link_;
  std::unique_ptr<TOperaEndpoint> opera_;
  std::unique_ptr<TInterfaceServer> server_;
  std::unique_ptr<TStatusServer> statusServer_;
  class TLoggedAlerts;
  std::unique_ptr<TLoggedAlerts> loggedAlerts_;
  std::unique_ptr<TAlerts> alerts_;
  TEncoderStatus* firstEncoderStatus_ = nullptr;
  bool threadsOutlived_ = false;
  // The FIAS key service gave up waiting for an encoder call at the stop.
  bool fiasOutlived_ = false;
  bool portsClosed_ = false;
  bool deviceClosed_ = false;

  // The process-wide values this run has set, in the order it set them.
  std::vector<std::unique_ptr<TScopedInstallBase>> installed_;
  bool doorlockPublished_ = false;
};

// Ends the process at once with `status`, after flushing the standard streams, without
// running the destructors of static objects or of anything a thread still running may
// use. For a shut-down whose server stop gave up on connection threads.
[[noreturn]] void EndProcessNow(int status);
