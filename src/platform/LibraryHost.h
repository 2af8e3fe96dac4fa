#pragma once

#include <filesystem>
#include <string_view>

// The program of `folder` that can load the shared library `library` in a process of
// its own, named after `hostName`: on Linux the native `hostName`; on Windows, from
// the library's machine type, `hostName`.exe for a 64-bit (x64) DLL and
// `hostName`32.exe for a 32-bit (x86) one. Throws std::runtime_error with the reason
// when no program of ours can load it (on Windows: the file cannot be read, is no PE
// file, or is built for another machine); the message names what the file is.
std::filesystem::path LibraryHostProgram(const std::filesystem::path& folder,
                                         std::string_view hostName,
                                         const std::filesystem::path& library);
