#pragma once

#include <string>
#include <string_view>

// Texts between the program (UTF-8) and Windows' wide-character functions, and the
// system's words for an error code. Windows only.

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The system's message for the error `code` (GetLastError), without the final period;
// "error N" when it has none.
std::string WindowsErrorText(unsigned long code);
