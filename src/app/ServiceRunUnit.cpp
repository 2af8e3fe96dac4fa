#include "app/ServiceRunUnit.h"

#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "encoder/WrenDll.h"
#include "messages/InfoMemo.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "platform/RunFolderLock.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceNotify.h"
#include "platform/SharedLibrary.h"
#include "status/Alerts.h"

namespace {

// How often the serving loop looks at the clock, so that the log moves on and its old
// files go at midnight even when nothing is logged.
constexpr std::chrono::minutes kRollOverCheck{1};

// The lines of the service on its stream, one whole line at a time.
class TServiceMessages {
 public:
  TServiceMessages(std::ostream& out, bool toLogFile) : out_(out), toLogFile_(toLogFile) {}

  void Line(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line + '\n' << std::flush;
    // Only the thread of RunService writes lines and publishes the log.
    if (toLogFile_ && LogFile != nullptr)
      LogFile->Write(line);
  }
  // A line for the stream only: one the log has already.
  void Shown(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line + '\n' << std::flush;
  }
  // What the desktop program shows in a message box.
  void Box(const std::string& text) { Line("提示: " + text); }
  // The service's own words, about what the desktop program does not have.
  void Own(const std::string& text) { Line("doorlock-service: " + text); }

 private:
  std::mutex mutex_;
  std::ostream& out_;
  const bool toLogFile_;
};

// The main window's text panel, as a stream of lines. The start line carries the port
// it is about. Only start-up and shut-down write to it, on the thread of RunService;
// the handlers that connection threads make keep it but never write to it.
class TServiceMemo : public TInfoMemo {
 public:
  TServiceMemo(TServiceMessages& messages, std::string startLine, std::int32_t port)
      : messages_(messages), startLine_(std::move(startLine)), port_(port) {}

  void AppendLine(const std::string& line) override {
    if (line == startLine_)
      messages_.Line(line + " (port " + std::to_string(port_) + ")");
    else
      messages_.Line(line);
  }

 private:
  TServiceMessages& messages_;
  const std::string startLine_;
  const std::int32_t port_;
};

// The FIAS link's state lines, which the link logs itself, on the stream. The link's
// thread writes them.
class TFiasLines : public TInfoMemo {
 public:
  explicit TFiasLines(TServiceMessages& messages) : messages_(messages) {}
  void AppendLine(const std::string& line) override { messages_.Shown(line); }

 private:
  TServiceMessages& messages_;
};

// The run's alerts on the stream (the log has them already) and in the system's event
// log under the service's event source. The alerts' thread writes them.
class TServiceAlerts : public TAlertSink {
 public:
  TServiceAlerts(TServiceMessages& messages, std::string eventSource)
      : messages_(messages), eventSource_(std::move(eventSource)) {}

  void Alert(const TAlert& alert) override {
    messages_.Shown(alert.Text());
    if (!eventSource_.empty())
      ReportServiceAlert(eventSource_, alert.Starts, alert.Text());
  }

 private:
  TServiceMessages& messages_;
  const std::string eventSource_;
};

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "发生未知错误。";  // the desktop program's words for an error of no known kind
  }
}

std::string Quoted(const std::filesystem::path& path) {
  return "\"" + PathText(path) + "\"";
}

// Why the service cannot keep its files in `folder`; nothing when it can. After the
// folder's lock is taken: the probe is a file of its own.
std::optional<std::string> RunFolderProblem(const std::filesystem::path& folder) {
  std::error_code error;
  // Settings, log and database are written there: try it.
  const std::filesystem::path probe = folder / ".doorlock-service.probe";
  std::filesystem::remove(probe, error);
  // Something that is no file and cannot be removed (a folder with files in it) stands
  // where the probe goes: say so, rather than blame the folder.
  if (const auto status = std::filesystem::symlink_status(probe, error);
      std::filesystem::exists(status))
    return Quoted(probe) + " is in the way of the run folder's write test: it is " +
           (std::filesystem::is_directory(status) ? "a folder" : "not a regular file");
  bool writable = false;
  {
    std::ofstream file(probe, std::ios::binary);
    writable = file.is_open() && static_cast<bool>(file << 'x') && static_cast<bool>(file.flush());
  }
  std::filesystem::remove(probe, error);
  if (!writable)
    return "the run folder " + Quoted(folder) + " is not writable";
  // Every card issue saves the card counter there: a service that cannot save it would
  // erase cards and answer nothing.
  try {
    const IniFile settings(folder / "Option.ini");
    settings.CheckReadable();
    settings.CheckWritable();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return std::nullopt;
}

// The folder's lock, taken before anything else in the folder is touched.
std::unique_ptr<TRunFolderLock> LockRunFolder(const std::filesystem::path& folder,
                                              TServiceMessages& messages) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    messages.Own("the run folder " + Quoted(folder) + " does not exist or is not a folder");
    return nullptr;
  }
  try {
    return std::make_unique<TRunFolderLock>(folder);
  } catch (const std::runtime_error& e) {
    messages.Own(e.what());
    return nullptr;
  }
}

// Shut-down from a running server on, as every run stops; the release of device,
// database manager and log follows with `system`.
void StopServing(TInterfaceSystem& system, TServiceMessages& messages) {
  TInterfaceSystem::TStopHooks hooks;
  hooks.Step = [](std::chrono::milliseconds wait) { NotifyServiceStopStep(wait); };
  // The window shows this in its error box while it goes; the shut-down goes on.
  hooks.Error = [&](const std::string& error) { messages.Box(error); };
  hooks.Ending = [&] { messages.Own("stopped; connection threads still running"); };
  system.Stop(hooks);
}

// The status server is the administrators' view, not the card path: a setting or port
// that does not serve it is said, and the run serves cards without it.
void StartStatus(TInterfaceSystem& system, TServiceMessages& messages) {
  try {
    system.StartStatusServer();
    if (system.StatusPort() != 0)
      messages.Own("status served on port " + std::to_string(system.StatusPort()));
  } catch (const std::exception& e) {
    messages.Own(std::string("the status is not served: ") + e.what());
    Log(std::string("状态服务未启动: ") + e.what());
  }
}

// The alerts, as the status: a setting that does not start them is said, and the run
// serves cards without them.
void StartAlerts(TInterfaceSystem& system, TServiceMessages& messages, TAlertSink& sink) {
  try {
    system.StartAlerts(&sink);
  } catch (const std::exception& e) {
    messages.Own(std::string("no alerts: ") + e.what());
    Log(std::string("告警未启动: ") + e.what());
  }
}

// Every use of the interface system: start-up, serving until the stop request,
// shut-down. Errors before the server starts leave as exceptions.
int ServeDoorlock(const std::filesystem::path& folder, TServiceMessages& messages,
                  const TServiceStopWait& waitForStop, const TServiceRunOptions& options) {
  TFiasLines fiasLines(messages);  // outlives the system, whose stop ends the link
  TServiceAlerts alerts(messages, options.EventSource);  // and its alerts
  TInterfaceSystem system(folder);
  // A service runs for weeks: a log file per day, old ones removed.
  LogFile->UseDailyFiles(SysOption->KeepDays);
  if (options.LibraryFolder.empty())
    system.OpenWrenDoorlock();
  else
    system.OpenWrenDoorlock(options.LibraryFolder / TWrenLibrary::FileName, ExecutableFolder());

  const auto memo =
      std::make_shared<TServiceMemo>(messages, std::string(InterfaceStartLine(kDoorlockInterface)),
                                     InterfacePortNo(kDoorlockInterface).value_or(0));
  try {
    // The factory keeps the memo for as long as a connection thread may use it.
    system.SelectKind(kDoorlockInterface);
    system.StartServer(memo.get(), [memo, factory = InterfaceHandlerFactory(kDoorlockInterface)](
                                       TInfoMemo*) { return factory(memo.get()); });
    system.StartFias(&fiasLines);
    system.StartOpera();
  } catch (...) {
    // The window would show this in its error box and stay open without a server; a
    // service that does not serve ends, so that its manager sees it and can retry.
    messages.Box(ErrorText(std::current_exception()));
    StopServing(system, messages);
    return kServiceStartFailed;
  }

  StartStatus(system, messages);
  StartAlerts(system, messages, alerts);
  NotifyServiceReady();
  while (!waitForStop(kRollOverCheck))
    LogFile->RollOver();
  NotifyServiceStopping();
  StopServing(system, messages);
  return kServiceStopped;
}

}  // namespace

int RunService(const std::filesystem::path& folder, std::ostream& messages,
               const TServiceStopWait& waitForStop, TServiceRunOptions options) {
  TServiceMessages lines(messages, options.LogMessages);
  const std::unique_ptr<TRunFolderLock> lock = LockRunFolder(folder, lines);
  if (lock == nullptr)
    return kServiceStartFailed;
  if (const std::optional<std::string> problem = RunFolderProblem(folder)) {
    lines.Own(*problem);
    return kServiceStartFailed;
  }
  try {
    return ServeDoorlock(folder, lines, waitForStop, options);
  } catch (...) {
    // As the desktop program: the error box, then the end with status 1.
    lines.Box(ErrorText(std::current_exception()));
    return kServiceStartFailed;
  }
}
