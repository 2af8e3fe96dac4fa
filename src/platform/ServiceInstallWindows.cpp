// Registering and removing the service with Windows' Service Control Manager, its
// event source, and the data folder of all users (the ProgramData known folder).
#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <thread>

#include "platform/ServiceManager.h"
#include "platform/WindowsText.h"

namespace {

using namespace std::chrono_literals;

// How long the service may take to start (its own start wait is below it).
constexpr std::chrono::milliseconds kStartWait = 200s;
// The time the service may take at the system's shut-down (pre-shut-down): its
// longest stop, with the encoder's last call.
constexpr DWORD kPreshutdownMilliseconds = 120'000;
// Restarts after a failure (a crash, or a failed start: a port still taken, an encoder
// library not yet in place): twice after 10 s, then every minute; the count begins
// again after a day without failures.
constexpr DWORD kRestartDelays[] = {10'000, 10'000, 60'000};
constexpr DWORD kFailureCountReset = 24 * 60 * 60;

// The event sources of the Application log.
constexpr wchar_t kEventSources[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr)
      CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

[[noreturn]] void Fail(DWORD error, const std::string& doing) {
  if (error == ERROR_ACCESS_DENIED)
    throw TServiceCommandError(TServiceCommandFailure::NotAdministrator,
                               "cannot " + doing +
                                   ": this needs an administrator (run it from a command "
                                   "prompt opened with \"Run as administrator\")");
  throw TServiceCommandError(TServiceCommandFailure::Failed,
                             "cannot " + doing + ": " + WindowsErrorText(error));
}

SERVICE_STATUS_PROCESS QueryStatus(SC_HANDLE service, const std::string& doing) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed))
    Fail(GetLastError(), doing);
  return status;
}

// Waits up to `wait` while the service's state is `state`; its state then.
SERVICE_STATUS_PROCESS WaitWhile(SC_HANDLE service, DWORD state, std::chrono::milliseconds wait,
                                 const std::string& doing) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  SERVICE_STATUS_PROCESS status = QueryStatus(service, doing);
  while (status.dwCurrentState == state && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    status = QueryStatus(service, doing);
  }
  return status;
}

void Configure(SC_HANDLE service, DWORD level, void* info, const std::string& what) {
  if (!ChangeServiceConfig2W(service, level, info))
    Fail(GetLastError(), "set the service's " + what);
}

// A setting that some versions of the system (and wine) do not have: left out, with a
// note, when the system says it has no such setting.
void ConfigureIfKnown(SC_HANDLE service, DWORD level, void* info, const std::string& what,
                      std::vector<std::string>& notes) {
  if (ChangeServiceConfig2W(service, level, info))
    return;
  const DWORD error = GetLastError();
  if (error != ERROR_INVALID_LEVEL)
    Fail(error, "set the service's " + what);
  notes.push_back("this system has no setting for the service's " + what + ": left out");
}

// The event source `name`, its messages in `program`'s message table.
void RegisterEventSource(const std::wstring& name, const std::filesystem::path& program) {
  HKEY key = nullptr;
  const std::wstring path = std::wstring(kEventSources) + name;
  LSTATUS error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS)
    Fail(static_cast<DWORD>(error), "register the event source");
  const std::wstring file = program.wstring();
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  error = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                         reinterpret_cast<const BYTE*>(file.c_str()),
                         static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (error == ERROR_SUCCESS)
    error = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&types), sizeof types);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS)
    Fail(static_cast<DWORD>(error), "register the event source");
}

void RemoveEventSource(const std::wstring& name) {
  const std::wstring path = std::wstring(kEventSources) + name;
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

// Everything but the registration itself, which the caller undoes when this throws.
void ConfigureInstalled(SC_HANDLE service, const TServiceInstallation& installation,
                        const std::wstring& name, std::vector<std::string>& notes) {
  std::wstring description = WideFromUtf8(installation.Identity.Description);
  SERVICE_DESCRIPTIONW describe{description.data()};
  Configure(service, SERVICE_CONFIG_DESCRIPTION, &describe, "description");

  SC_ACTION actions[std::size(kRestartDelays)];
  for (std::size_t i = 0; i < std::size(kRestartDelays); ++i)
    actions[i] = SC_ACTION{SC_ACTION_RESTART, kRestartDelays[i]};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureCountReset;
  failure.cActions = static_cast<DWORD>(std::size(actions));
  failure.lpsaActions = actions;
  Configure(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "restart after a failure");
  // A start that fails ends the service with an exit code of its own, not by a crash:
  // that counts as a failure too.
  SERVICE_FAILURE_ACTIONS_FLAG onExitCode{TRUE};
  ConfigureIfKnown(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExitCode,
                   "restart after a failed start", notes);

  SERVICE_PRESHUTDOWN_INFO preshutdown{kPreshutdownMilliseconds};
  ConfigureIfKnown(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown, "time at shut-down",
                   notes);

  RegisterEventSource(name, installation.Program);
}

}  // namespace

std::vector<std::string> InstallService(const TServiceInstallation& installation) {
  std::vector<std::string> notes;
  const std::wstring name = WideFromUtf8(installation.Identity.Name);
  const std::wstring display = WideFromUtf8(installation.Identity.DisplayName);
  std::wstring commandLine;
  AppendCommandLineArgument(commandLine, installation.Program.wstring());
  for (const std::string& argument : installation.Arguments)
    AppendCommandLineArgument(commandLine, WideFromUtf8(argument));

  const ServiceHandle manager(
      OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager)
    Fail(GetLastError(), "open the service manager");
  // The local system's account: it opens the encoder's serial port and writes the data
  // folder, whoever is logged on.
  const ServiceHandle service(CreateServiceW(
      manager.get(), name.c_str(), display.c_str(),
      SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS | DELETE,
      SERVICE_WIN32_OWN_PROCESS, installation.AutoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
      SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_EXISTS || error == ERROR_DUPLICATE_SERVICE_NAME)
      throw TServiceCommandError(TServiceCommandFailure::AlreadyInstalled,
                                 "the service " + installation.Identity.Name +
                                     " is installed already (uninstall it first)");
    if (error == ERROR_SERVICE_MARKED_FOR_DELETE)
      throw TServiceCommandError(TServiceCommandFailure::AlreadyInstalled,
                                 "the service " + installation.Identity.Name +
                                     " is still being removed: try again once it is gone");
    Fail(error, "install the service " + installation.Identity.Name);
  }
  try {
    ConfigureInstalled(service.get(), installation, name, notes);
  } catch (...) {
    DeleteService(service.get());
    RemoveEventSource(name);
    throw;
  }

  if (!installation.AutoStart)
    return notes;
  // Started now, as it would be at the next boot.
  const std::string starting = "start the service " + installation.Identity.Name;
  if (!StartServiceW(service.get(), 0, nullptr))
    throw TServiceCommandError(
        TServiceCommandFailure::Failed,
        "installed, but cannot " + starting + ": " + WindowsErrorText(GetLastError()));
  const SERVICE_STATUS_PROCESS status =
      WaitWhile(service.get(), SERVICE_START_PENDING, kStartWait, starting);
  if (status.dwCurrentState != SERVICE_RUNNING)
    throw TServiceCommandError(
        TServiceCommandFailure::Failed,
        "installed, but the service did not start (exit code " +
            std::to_string(status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                               ? status.dwServiceSpecificExitCode
                               : status.dwWin32ExitCode) +
            "): the reason is in the event log and the log file");
  return notes;
}

void UninstallService(const std::string& nameText, std::chrono::milliseconds stopWait) {
  const std::wstring name = WideFromUtf8(nameText);
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager)
    Fail(GetLastError(), "open the service manager");
  const ServiceHandle service(
      OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST)
      throw TServiceCommandError(TServiceCommandFailure::NotInstalled,
                                 "the service " + nameText + " is not installed");
    Fail(error, "open the service " + nameText);
  }

  const std::string stopping = "stop the service " + nameText;
  const auto deadline = std::chrono::steady_clock::now() + stopWait;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  // A service that is starting takes the stop once it runs.
  SERVICE_STATUS_PROCESS status = WaitWhile(service.get(), SERVICE_START_PENDING, left(), stopping);
  if (status.dwCurrentState == SERVICE_RUNNING) {
    SERVICE_STATUS stopped{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &stopped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
        Fail(error, stopping);
    }
  }
  status = QueryStatus(service.get(), stopping);
  while (status.dwCurrentState != SERVICE_STOPPED && left().count() > 0) {
    std::this_thread::sleep_for(250ms);
    status = QueryStatus(service.get(), stopping);
  }
  if (status.dwCurrentState != SERVICE_STOPPED)
    throw TServiceCommandError(
        TServiceCommandFailure::Failed,
        "the service " + nameText + " did not stop within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stopWait).count()) +
            " s; it stays installed");

  if (!DeleteService(service.get())) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_MARKED_FOR_DELETE)
      Fail(error, "remove the service " + nameText);
  }
  RemoveEventSource(name);
}

std::filesystem::path CommonDataFolder() {
  wchar_t* path = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path);
  std::filesystem::path folder;
  if (SUCCEEDED(result) && path != nullptr)
    folder = path;
  CoTaskMemFree(path);
  if (folder.empty())
    throw std::runtime_error("the system has no folder for the data of all users: " +
                             WindowsErrorText(static_cast<unsigned long>(result)));
  return folder;
}
