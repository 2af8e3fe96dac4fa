/*
 * Returns the run folder as given, without checking that it exists.
 */
#include "platform/EncoderLibraryFolder.h"

std::filesystem::path EncoderLibraryFolder(const std::filesystem::path& runFolder) {
  return runFolder;
}
