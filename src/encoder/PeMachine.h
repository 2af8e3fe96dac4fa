#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The machine type in the header of a PE file (a Windows program or DLL), which says
// which processes can load it: a 32-bit process only IMAGE_FILE_MACHINE_I386, a
// 64-bit x64 process only IMAGE_FILE_MACHINE_AMD64. Plain file reading, the same on
// every system.
inline constexpr std::uint16_t kPeMachineI386 = 0x014C;
inline constexpr std::uint16_t kPeMachineAmd64 = 0x8664;

// The machine type of the PE file whose first bytes are `bytes` (the first 4 KiB
// hold the header of every PE file). Throws std::runtime_error saying what the bytes
// are instead: too short, no "MZ" header, no "PE" signature where the header points.
std::uint16_t PeMachineOf(std::string_view bytes);
// The same for a file. Throws std::runtime_error with the system's reason when it
// cannot be read, or as PeMachineOf.
std::uint16_t PeMachineOfFile(const std::filesystem::path& path);

// A machine type for people: "x86 (32-bit)", "x64 (64-bit)", "ARM64", ... and
// "machine type 0x1234" for the rest.
std::string PeMachineName(std::uint16_t machine);
