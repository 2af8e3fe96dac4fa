// The service under Windows' Service Control Manager: the connection to it
// (StartServiceCtrlDispatcherW), the control handler, the states reported with
// SetServiceStatus, and the event log entries of a failed start and of the alerts.
#include "platform/ServiceManagerWindows.h"

#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "DoorlockServiceMessages.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceNotify.h"
#include "platform/ServiceStatus.h"
#include "platform/StopSignalWindows.h"
#include "platform/WindowsText.h"

namespace {

using namespace std::chrono_literals;

// How long the start-up may take until the service serves: the encoder host's start
// and the encoder's port (each call up to a minute by default) and the database.
constexpr std::chrono::milliseconds kStartWait = 180s;
// The first step of a stop, until the shut-down reports its own steps.
constexpr std::chrono::milliseconds kStopRequested = 30s;

// What the manager's threads and the service's thread share, for the one service of
// the process.
struct TServiceRun {
  std::wstring Name;
  const std::function<int(std::ostream&)>* Run = nullptr;
  SERVICE_STATUS_HANDLE Handle = nullptr;
  std::unique_ptr<TServiceStatus> Status;
  int ExitStatus = 1;
};
TServiceRun* service = nullptr;

// The lines the service writes: kept for the event log; a service has no console.
class TKeptLines : public std::stringbuf {
 public:
  std::string Text() {
    std::lock_guard lock(mutex_);
    return str();
  }

 protected:
  int sync() override {
    std::lock_guard lock(mutex_);
    return std::stringbuf::sync();
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    return std::stringbuf::xsputn(text, count);
  }

 private:
  std::mutex mutex_;
};

void Report(const TServiceStatusReport& report) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  switch (report.State) {
    case TServiceState::StartPending:
      status.dwCurrentState = SERVICE_START_PENDING;
      break;
    case TServiceState::Running:
      status.dwCurrentState = SERVICE_RUNNING;
      break;
    case TServiceState::StopPending:
      status.dwCurrentState = SERVICE_STOP_PENDING;
      break;
    case TServiceState::Stopped:
      status.dwCurrentState = SERVICE_STOPPED;
      break;
  }
  if (report.AcceptsStop)
    status.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
  if (report.ExitStatus != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(report.ExitStatus);
  }
  status.dwCheckPoint = report.CheckPoint;
  status.dwWaitHint = static_cast<DWORD>(report.WaitHint.count());
  SetServiceStatus(service->Handle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      // Told at once, before the manager asks again.
      service->Status->Stopping(kStopRequested);
      RequestServiceStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  service->Handle = RegisterServiceCtrlHandlerExW(service->Name.c_str(), OnControl, nullptr);
  if (service->Handle == nullptr)
    return;
  RunAsService();
  service->Status->Starting(kStartWait);
  TKeptLines lines;
  std::ostream messages(&lines);
  service->ExitStatus = (*service->Run)(messages);
  // Nothing to be done when it cannot be written.
  if (service->ExitStatus != 0)
    ReportServiceStartFailure(Utf8FromWide(service->Name), lines.Text());
  // The manager may end the process from here on.
  service->Status->Stopped(service->ExitStatus);
}

// Whether the process that started this one is the Service Control Manager
// (services.exe). Only then is the connection to it tried: it fails at once on Windows
// for a console start, but under wine only after seconds of waiting.
bool StartedByServiceManager() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return true;  // cannot tell: the connection decides
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && parent == 0;
       more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == self)
      parent = entry.th32ParentProcessID;
  bool manager = false;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && parent != 0;
       more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == parent) {
      manager = _wcsicmp(entry.szExeFile, L"services.exe") == 0;
      break;
    }
  CloseHandle(snapshot);
  return manager;
}

// One entry of the Application log under `source`, with `text` as its one string.
bool WriteEvent(const std::string& source, WORD type, DWORD message, const std::string& text) {
  const std::wstring name = WideFromUtf8(source);
  const HANDLE log = RegisterEventSourceW(nullptr, name.c_str());
  if (log == nullptr)
    return false;
  const std::wstring wide = WideFromUtf8(text);
  const wchar_t* strings[] = {wide.c_str()};
  const bool written = ReportEventW(log, type, 0, message, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
  return written;
}

}  // namespace

bool ReportServiceStartFailure(const std::string& source, const std::string& text) {
  return WriteEvent(source, EVENTLOG_ERROR_TYPE, MSG_SERVICE_START_FAILED, text);
}

bool ReportServiceAlert(const std::string& source, bool starts, const std::string& text) {
  return starts ? WriteEvent(source, EVENTLOG_WARNING_TYPE, MSG_SERVICE_ALERT, text)
                : WriteEvent(source, EVENTLOG_INFORMATION_TYPE, MSG_SERVICE_ALERT_ENDED, text);
}

std::optional<int> RunUnderServiceManager(const TServiceIdentity& identity,
                                          const std::function<int(std::ostream&)>& run) {
  if (!StartedByServiceManager())
    return std::nullopt;
  // Lives until the process ends: the manager's threads may still call in.
  static TServiceRun run_;
  run_.Name = WideFromUtf8(identity.Name);
  run_.Run = &run;
  run_.Status = std::make_unique<TServiceStatus>(Report);
  service = &run_;
  SERVICE_TABLE_ENTRYW table[] = {{run_.Name.data(), ServiceMain}, {nullptr, nullptr}};
  // Returns once ServiceMain has returned; fails at once when no manager started us.
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD error = GetLastError();
    service = nullptr;
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
      return std::nullopt;
    return 1;
  }
  return run_.ExitStatus;
}

// Only the service's own thread (ServiceMain) calls these, after the handle is set.
void NotifyServiceReady() {
  if (service != nullptr && service->Handle != nullptr)
    service->Status->Running();
}

void NotifyServiceStopping() {
  if (service != nullptr && service->Handle != nullptr)
    service->Status->Stopping(kStopRequested);
}

void NotifyServiceStopStep(std::chrono::milliseconds longest) {
  if (service != nullptr && service->Handle != nullptr)
    service->Status->Stopping(longest);
}

bool ServiceCommandsAvailable() {
  return true;
}
