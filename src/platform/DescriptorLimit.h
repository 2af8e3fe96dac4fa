#pragma once

#include <cstddef>
#include <optional>

// How many files and sockets this process may have open at once (the soft limit of
// RLIMIT_NOFILE on Linux); nothing where the system sets no such limit per process
// (Windows) or it is unlimited.
std::optional<std::size_t> OpenDescriptorLimit();
