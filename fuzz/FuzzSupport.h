#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/MessageHandler.h"

// A run folder for the fuzz targets, made once per process and removed at its end.
const std::filesystem::path& FuzzFolder();

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// Hands `request` to `handler` on a connection that records what is written, and
// checks the outcome: a request the handler refuses (throws) got no reply; a reply is
// one well-formed XML document in UTF-8 followed by exactly one NUL. Returns the
// reply's root element name, or empty when nothing was written.
std::string HandleAndCheck(TMessageHandler& handler, const std::string& request,
                           std::string_view input);

// Stops the run with a message: a property of the code under test does not hold.
[[noreturn]] void FuzzFailure(std::string_view what, std::string_view input);
