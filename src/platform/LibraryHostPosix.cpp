#include "platform/LibraryHost.h"

std::filesystem::path LibraryHostProgram(const std::filesystem::path& folder,
                                         std::string_view hostName,
                                         const std::filesystem::path& library) {
  (void)library;  // one native host loads every library the system can
  return folder / hostName;
}
