// Stands in for the local database unit while it is not part of the source tree, so
// that the test dialog's write (which names the database manager) links. The tests
// leave DoorlockRecordManager null, so none of these runs. The build drops this file
// as soon as src/doorlock/DoorlockRecordManagerUnit.cpp exists.

#include <stdexcept>

#include "doorlock/DoorlockRecordManagerUnit.h"

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {
[[noreturn]] void NotBuilt() {
  throw std::logic_error("the local door-lock database is not part of this build");
}
}  // namespace

std::optional<DateTime> TDoorlockRecordManager::GetLastCheckInTime(const std::string&) {
  NotBuilt();
}
bool TDoorlockRecordManager::AddRoom(const std::string&, DateTime) {
  NotBuilt();
}
void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string&, DateTime) {
  NotBuilt();
}
void TDoorlockRecordManager::AddIssueCardRecord(const std::string&, const std::string&,
                                                const std::string&, std::int32_t, DateTime,
                                                DateTime, DateTime, bool, const std::string&,
                                                DateTime) {
  NotBuilt();
}
