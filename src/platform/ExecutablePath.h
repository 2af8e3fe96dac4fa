#pragma once

#include <filesystem>

// The folder of the running executable. Option.ini, the log, Client.db and the
// encoder library are found there, never through the working directory.
std::filesystem::path ExecutableFolder();
