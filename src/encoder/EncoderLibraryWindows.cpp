/*
 * Chooses the host program by the machine type in the library's own header, because a process can
 * load only a DLL built for its own architecture.
 */
#include <stdexcept>
#include <string>

#include "encoder/EncoderLibrary.h"
#include "encoder/PeMachine.h"
#include "encoder/WrenDll.h"
#include "platform/ExecutablePath.h"

const std::string_view TWrenLibrary::FileName = "WrenDll.dll";

std::filesystem::path EncoderLibraryFolder(const std::filesystem::path& /*runFolder*/) {
  return ExecutableFolder();
}

std::filesystem::path LibraryHostProgram(const std::filesystem::path& folder,
                                         std::string_view hostName,
                                         const std::filesystem::path& library) {
  // Reads the file on each call; when it is unreadable or no PE file, PeMachineOfFile's exception
  // passes straight to the caller.
  const std::uint16_t machine = PeMachineOfFile(library);
  const std::string name(hostName);
  if (machine == kPeMachineAmd64)
    return folder / (name + ".exe");
  if (machine == kPeMachineI386)
    return folder / (name + "32.exe");
  throw std::runtime_error("it is a library for " + PeMachineName(machine) +
                           "; only x86 (32-bit) and x64 (64-bit) libraries can be loaded");
}
