/*
 * Both answers come from the arguments alone: the library is sought in the run folder itself, and
 * the host is `folder` joined with `hostName`, neither checked for existence.
 */
#include "encoder/EncoderLibrary.h"
#include "encoder/WrenDll.h"

const std::string_view TWrenLibrary::FileName = "libWrenDll.so";

std::filesystem::path EncoderLibraryFolder(const std::filesystem::path& runFolder) {
  return runFolder;
}

std::filesystem::path LibraryHostProgram(const std::filesystem::path& folder,
                                         std::string_view hostName,
                                         const std::filesystem::path& library) {
  (void)library;  // one native host loads every library the system can
  return folder / hostName;
}
