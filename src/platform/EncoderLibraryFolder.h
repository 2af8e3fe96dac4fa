#pragma once

#include <filesystem>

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
