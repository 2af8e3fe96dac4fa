#include "app/InterfaceSystemUnit.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/OptionCheckUnit.h"
#include "config/FiasOptionUnit.h"
#include "config/LogFileUnit.h"
#include "config/OperaOptionUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "encoder/DeviceLock.h"
#include "encoder/EncoderLibrary.h"
#include "platform/DefaultFiles.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "platform/SharedLibrary.h"

// The alerts in the log, then wherever else the program says them.
class TInterfaceSystem::TLoggedAlerts : public TAlertSink {
 public:
  explicit TLoggedAlerts(TAlertSink* next) : next_(next) {}
  void Alert(const TAlert& alert) override {
    Log(alert.LogLine());
    if (next_ != nullptr)
      next_->Alert(alert);
  }

 private:
  TAlertSink* const next_;
};

TInterfaceSystem::TInterfaceSystem(const std::filesystem::path& folder)
    : folder_(folder),
      objects_(std::make_shared<TObjects>()),
      server_(std::make_unique<TInterfaceServer>()) {
  objects_->Status = std::make_shared<TRunStatus>(DOORLOCK_VERSION, PathText(folder_));
  server_->ReportTo(objects_->Status.get());
  // Settings and database the folder lacks, from the program's defaults (where it
  // ships them: the Windows build's defaults folder beside the program).
  CreateMissingFiles(folder_, ExecutableFolder() / "defaults");
  const std::filesystem::path ini = folder_ / "Option.ini";
  // Only a missing file means the defaults; one that is there and cannot be read must
  // not start the program on them (other port, other address, anyone let in).
  IniFile(ini).CheckReadable();
  // Temporary files of a save that a crash interrupted; no save runs yet.
  RemoveStaleTemporaries(ini);
  objects_->Option = std::make_shared<TOption>(ini);
  objects_->Option->Load();
  Install(Option, objects_->Option.get());
  objects_->SysOption = std::make_shared<TSysOption>(ini);
  objects_->SysOption->Load();
  Install(SysOption, objects_->SysOption.get());
  // The name is fixed now: a run that goes past midnight keeps its start day's file.
  objects_->LogFile = std::make_shared<TLogFile>(LogFileNameFor(folder_, Now()));
  Install(LogFile, objects_->LogFile.get());
  ReportOptionFindings();
  objects_->RecordManager =
      std::make_shared<TDoorlockRecordManager>(DatabaseConnectionFor(folder_, ini));
  Install(DoorlockRecordManager, objects_->RecordManager.get());
  objects_->RecordManager->ReportTo(objects_->Status.get());
  objects_->RecordManager->Open();
  KeepCounterAheadOfRecords();
}

void TInterfaceSystem::ReportOptionFindings() {
  // What `doorlock-service --check-config` would say of the file, as lines of the start;
  // what the start-up refuses it says itself, in its own words, when it comes to it.
  for (const TOptionFinding& finding :
       CheckOptionFile(folder_, TOptionCheckDepth::FileOnly).Findings) {
    if (finding.StopsStart)
      continue;
    const std::string line = OptionFindingLine(finding);
    std::fprintf(stderr, "%s\n", line.c_str());
    Log(line);
  }
}

void TInterfaceSystem::KeepCounterAheadOfRecords() {
  // An Option.ini written by hand without CurrentCardNo, or put back from a copy,
  // would hand out again the numbers of cards in guests' hands. The newest record by
  // its time, not the highest number: the counter wraps after its last number.
  const std::optional<std::int64_t> newest = objects_->RecordManager->NewestIssuedCardNo();
  if (!newest || Option->CurrentCardNo >= *newest)
    return;
  const std::int64_t behind = Option->CurrentCardNo;
  Option->CurrentCardNo = *newest;
  std::string saved;
  try {
    Option->Save();
  } catch (const std::exception& error) {
    saved = std::string(", not saved: ") + error.what();
  }
  std::fprintf(stderr,
               "doorlock: CurrentCardNo=%lld in Option.ini is behind the newest issued card %lld: "
               "the counter goes on after %lld%s\n",
               static_cast<long long>(behind), static_cast<long long>(*newest),
               static_cast<long long>(*newest), saved.c_str());
  Log("卡号计数器CurrentCardNo=" + std::to_string(behind) + "落后于最新发卡记录的卡号" +
      std::to_string(*newest) + ", 从" + std::to_string(*newest) + "之后继续" +
      (saved.empty() ? "" : ", 未能保存"));
}

TInterfaceSystem::~TInterfaceSystem() {
  alerts_.reset();
  statusServer_.reset();
  try {
    StopServer();
  } catch (...) {
    // Reported by whoever stopped the server first; here only the release matters.
  }
  // Frees the server, and with it the handler factory's share of the objects, unless
  // a connection thread still holds them.
  server_.reset();
  link_.reset();
  opera_.reset();
  keys_.reset();
  if (fiasOutlived_ && operations_->Ended())
    fiasOutlived_ = false;  // the abandoned call has ended since
  if (fiasOutlived_)
    (void)operations_.release();  // an encoder's worker still runs in it until the process ends
  operations_.reset();
  if (threadsOutlived_ || fiasOutlived_) {
    // Late connection threads may still reach these: leave them published and alive
    // (their threads share them), and the device closed to them.
    for (const auto& install : installed_)
      install->Keep();
    return;
  }
  while (!installed_.empty())
    installed_.pop_back();  // in the reverse order of setting
  furtherEncoders_.clear();
  objects_->Encoder.reset();
  if (deviceClosed_)
    DeviceLock.Reopen();
  objects_->RecordManager.reset();
  objects_->LogFile.reset();
}

void TInterfaceSystem::OpenWrenDoorlock() {
  OpenWrenDoorlock(EncoderLibraryFolder(folder_) / TWrenLibrary::FileName, ExecutableFolder());
}

void TInterfaceSystem::OpenWrenDoorlock(const std::filesystem::path& library,
                                        const std::filesystem::path& programFolder) {
  library_ = std::filesystem::absolute(library);
  programFolder_ = programFolder;
  TEncoderStatus& status = objects_->Status->AddEncoder("");
  firstEncoderStatus_ = &status;
  objects_->Status->SetQueueProbe(0, [] { return DeviceLock.WaitingCount(); });
  objects_->Encoder = std::make_shared<TEncoder>(
      TEncoderSettings{library_, programFolder_, {}, &status}, &DeviceLock);
}

void TInterfaceSystem::OpenDevice(std::unique_ptr<TBaseDoorlock> device) {
  objects_->Encoder = std::make_shared<TEncoder>(std::move(device), &DeviceLock);
  objects_->Encoder->OpenPort();
}

TBaseDoorlock* TInterfaceSystem::FirstDriver() const {
  return objects_->Encoder != nullptr ? objects_->Encoder->Driver() : nullptr;
}

void TInterfaceSystem::SelectKind(int kind) {
  Install(InterfaceKind, kind);
  if (FirstDriver() != nullptr && !doorlockPublished_) {
    Install(Doorlock, FirstDriver());
    doorlockPublished_ = true;
  }
}

void TInterfaceSystem::StartFias(TInfoMemo* memo) {
  if (link_ != nullptr || InterfaceKind != kDoorlockInterface || FirstDriver() == nullptr)
    return;
  TFiasOption option = LoadFiasOption(folder_ / "Option.ini");
  if (!option.Enabled)
    return;
  if (SysOption != nullptr && !SysOption->SaveDoorlockRecord) {
    // A card is told by its issue record: without them no card can be named.
    std::fprintf(stderr,
                 "doorlock: SaveDoorlockRecord is 0: every FIAS key read (KZ) is answered NG, "
                 "and a check-out (KD) erases any card of the hotel\n");
    Log("未保存发卡记录(SaveDoorlockRecord=0): FIAS读卡(KZ)一律应答NG, 退房(KD)注销任何本酒店的卡");
  }
  StartKeyOperations(option);
  keys_ = std::make_unique<TFiasKeyService>(*operations_);
  const TFiasLink::TTimes times = TFiasLink::TimesOf(option);
  link_ = std::make_unique<TFiasLink>(std::move(option), times, *keys_, memo);
  link_->ReportTo(objects_->Status.get());
  link_->Start();
}

void TInterfaceSystem::StartKeyOperations(const TFiasOption& option) {
  if (operations_ != nullptr)
    return;
  std::vector<TKeyEncoder> encoders = {{option.KeyCoder, objects_->Encoder.get()}};
  TRunStatus& status = *objects_->Status;
  if (firstEncoderStatus_ != nullptr)
    firstEncoderStatus_->KeyCoderIs(option.KeyCoder);
  for (const TFiasEncoderSetting& setting : option.Encoders) {
    const std::filesystem::path library =
        setting.Library.empty() ? library_ : library_.parent_path() / setting.Library;
    TEncoderStatus& reports = status.AddEncoder(setting.KeyCoder);
    furtherEncoders_.push_back(std::make_unique<TEncoder>(
        TEncoderSettings{library, programFolder_, setting.PortName, &reports}));
    status.SetQueueProbe(
        status.Snapshot().Encoders.size() - 1,
        [encoder = furtherEncoders_.back().get()] { return encoder->Lock().WaitingCount(); });
    encoders.push_back({setting.KeyCoder, furtherEncoders_.back().get()});
  }
  operations_ = std::make_unique<TKeyService>(std::move(encoders), option);
}

void TInterfaceSystem::StartOpera() {
  if (opera_ != nullptr || InterfaceKind != kDoorlockInterface || FirstDriver() == nullptr)
    return;
  const std::filesystem::path ini = folder_ / "Option.ini";
  // The credentials as entered are replaced by their hashes before anything reads them.
  if (SealOperaSecrets(ini))
    Log("OPERA Cloud的凭据已换成其散列值保存");
  TOperaOption option = LoadOperaOption(ini, folder_);
  if (!option.Enabled)
    return;
  StartKeyOperations(LoadFiasOption(ini, TFiasParts::Keys));
  auto endpoint = std::make_unique<TOperaEndpoint>(std::move(option), *operations_);
  endpoint->Start();
  opera_ = std::move(endpoint);
}

void TInterfaceSystem::StartStatusServer() {
  const TStatusOption option = LoadStatusOption(folder_ / "Option.ini");
  if (option.Port == 0 || statusServer_ != nullptr)
    return;
  auto server = std::make_unique<TStatusServer>(*objects_->Status, option, server_->Port());
  server->Start();
  statusServer_ = std::move(server);
}

void TInterfaceSystem::StartAlerts(TAlertSink* sink) {
  if (alerts_ != nullptr)
    return;
  const TAlertOption option = LoadAlertOption(folder_ / "Option.ini");
  loggedAlerts_ = std::make_unique<TLoggedAlerts>(sink);
  alerts_ = std::make_unique<TAlerts>(*objects_->Status, option, loggedAlerts_.get());
  alerts_->Start(AlertLookPeriod);
}

void TInterfaceSystem::StopFias() {
  if (operations_ == nullptr)
    return;
  // Nothing that waits for an encoder starts on it any more.
  DeviceLock.TurnAway();
  deviceClosed_ = true;
  for (const auto& encoder : furtherEncoders_)
    encoder->TurnAway();
  // A call in progress is waited for as long as the port's close waits for it, so that
  // a card written is answered OK; one that does not end is answered, and the process
  // ends with the status that says so.
  if (!operations_->Stop(ClosePortWait))
    fiasOutlived_ = true;
  if (link_ != nullptr)
    link_->Stop();
  // Its calls waiting for an answer have theirs by now.
  if (opera_ != nullptr)
    opera_->Stop();
}

void TInterfaceSystem::StartServer(TInfoMemo* memo) {
  StartServer(memo, InterfaceHandlerFactory(InterfaceKind));
}

void TInterfaceSystem::StartServer(TInfoMemo* memo, THandlerFactory factory) {
  server_->SetPerformingStopWait(ClosePortWait);
  server_->Start(InterfaceKind, memo,
                 [objects = objects_, factory = std::move(factory)](TInfoMemo* panel) {
                   return factory(panel);
                 });
}

void TInterfaceSystem::StopServer() {
  if (alerts_ != nullptr)
    alerts_->Stop();
  StopFias();
  if (server_ == nullptr)
    return;
  // What has not reached the device yet never does: the waiting requests are answered
  // as failed and later ones too, while the operation in progress finishes and replies.
  if (server_->Active()) {
    DeviceLock.TurnAway();
    deviceClosed_ = true;
  }
  try {
    server_->Stop();
  } catch (const TServerStopTimeout&) {
    threadsOutlived_ = true;
    throw;
  }
  if (fiasOutlived_) {
    throw TServerStopTimeout("an encoder call of the FIAS link did not end within " +
                             std::to_string(ClosePortWait.count()) + " ms");
  }
}

void TInterfaceSystem::Stop(const TStopHooks& hooks) {
  using namespace std::chrono_literals;
  const auto step = [&](std::chrono::milliseconds wait) {
    if (hooks.Step)
      hooks.Step(wait);
  };
  // The status is served and watched until the stop begins: what the stop itself ends
  // (the link, the encoders' hosts) is no alert.
  if (alerts_ != nullptr)
    alerts_->Stop();
  if (statusServer_ != nullptr)
    statusServer_->Stop();
  // The FIAS key service's and the server's waits for what runs on the encoders.
  step((operations_ != nullptr ? ClosePortWait : 0ms) + server_->PerformingStopWait() + 5s);
  try {
    StopServer();
  } catch (const std::exception& e) {
    if (hooks.Error)
      hooks.Error(e.what());
  }
  // The wait for a device operation in progress, then the encoder's last call.
  step(ClosePortWait +
       std::chrono::seconds(Option != nullptr ? Option->CallTimeoutSeconds()
                                              : TOption::DefaultCallTimeoutSeconds) +
       5s);
  ClosePort();
  // The encoder host's end, the database and the log.
  step(15s);
  if (ThreadsOutlived()) {
    if (hooks.Ending)
      hooks.Ending();
    EndProcessNow(1);
  }
}

void TInterfaceSystem::ClosePort() {
  if (portsClosed_)
    return;
  portsClosed_ = true;
  deviceClosed_ = true;
  // The process-wide lock closes also without a device: the other kinds' devices
  // hold it too.
  if (objects_->Encoder != nullptr)
    objects_->Encoder->Close(ClosePortWait);
  else
    TEncoder(nullptr, &DeviceLock).Close(ClosePortWait);
  for (const auto& encoder : furtherEncoders_)
    encoder->Close(ClosePortWait);
}

void EndProcessNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}
