#pragma once

#include <cstdio>
#include <filesystem>

// Opens the file `path` as std::fopen does with `mode` ("rb", "ab", ...): on Windows by
// its wide name, since the narrow fopen takes names in the ANSI code page, which cannot
// name every file (a Chinese folder on a system set up for English). Null when it
// cannot be opened.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);
