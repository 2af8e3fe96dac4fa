/*
 * Goes through char8_t text so that std::filesystem reads the bytes as UTF-8, whatever the
 * system's code page.
 */
#include "platform/CommandLine.h"

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
