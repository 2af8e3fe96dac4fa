/*
 * Ignores the run folder and answers with the running executable's folder.
 */
#include "platform/EncoderLibraryFolder.h"
#include "platform/ExecutablePath.h"

std::filesystem::path EncoderLibraryFolder(const std::filesystem::path& /*runFolder*/) {
  return ExecutableFolder();
}
