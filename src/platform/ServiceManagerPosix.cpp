// Linux: systemd runs the service program as it is (platform/ServiceNotify.h), and the
// package installs the unit; the program registers nothing itself.
#include "platform/ServiceManager.h"

std::optional<int> RunUnderServiceManager(const TServiceIdentity&,
                                          const std::function<int(std::ostream&)>&) {
  return std::nullopt;
}

bool ReportServiceAlert(const std::string&, bool, const std::string&) {
  return false;
}

bool ServiceCommandsAvailable() {
  return false;
}

std::vector<std::string> InstallService(const TServiceInstallation&) {
  throw TServiceCommandError(TServiceCommandFailure::Failed,
                             "services are registered by the package on this system");
}

void UninstallService(const std::string&, std::chrono::milliseconds) {
  throw TServiceCommandError(TServiceCommandFailure::Failed,
                             "services are removed by the package on this system");
}

std::filesystem::path CommonDataFolder() {
  return "/var/lib";
}
