#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// A run folder for the fuzz targets, made once per process and removed at its end.
const std::filesystem::path& FuzzFolder();

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// Stops the run with a message: a property of the code under test does not hold.
[[noreturn]] void FuzzFailure(std::string_view what, std::string_view input);
