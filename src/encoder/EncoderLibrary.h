#pragma once

#include <filesystem>
#include <string_view>

// Where the encoder library lies and which program loads it; what differs between the
// systems, one file per system (EncoderLibraryPosix.cpp, EncoderLibraryWindows.cpp).
// The library's file name is TWrenLibrary::FileName (encoder/WrenDll.h).

// The folder from which a program whose data lie in `runFolder` loads the encoder
// library (and whose encoder host loads it by its full path there).
//
// Windows: the program's own folder. Installed, that is the program folder, which only
// administrators may write; the data folder is writable by ordinary users, and a
// library put there would run with the rights of the service. A WrenDll.dll in the
// data folder is never loaded.
// Linux: the run folder, where the Debian package puts the simulated library for the
// service and where a hotel puts its vendor's library.
std::filesystem::path EncoderLibraryFolder(const std::filesystem::path& runFolder);

// The program of `folder` that can load the shared library `library` in a process of
// its own, named after `hostName`: on Linux the native `hostName`; on Windows, from
// the library's machine type, `hostName`.exe for a 64-bit (x64) DLL and
// `hostName`32.exe for a 32-bit (x86) one. Throws std::runtime_error with the reason
// when no program of ours can load it (on Windows: the file cannot be read, is no PE
// file, or is built for another machine); the message names what the file is.
std::filesystem::path LibraryHostProgram(const std::filesystem::path& folder,
                                         std::string_view hostName,
                                         const std::filesystem::path& library);
