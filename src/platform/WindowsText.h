#pragma once

#include <string>
#include <string_view>

// Texts between the program (UTF-8) and Windows' wide-character functions, the
// system's words for an error code, and command lines. Windows only.

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The system's message for the error `code` (GetLastError), in UTF-8 like every other
// text of the program (it is in the system's language, e.g. Chinese), without the final
// period; "error N" when it has none.
std::string WindowsErrorText(unsigned long code);

// Appends `argument` to the command line `line` (after a space unless `line` is empty)
// so that CommandLineToArgvW, and the C runtime's parser of main()'s arguments, read it
// back as exactly that one argument: as it is when it is not empty and holds no blank
// or quote; else in quotes, with each quote escaped by a backslash and the backslashes
// before a quote (also the closing one) doubled. Backslashes before any other
// character stand for themselves. The program's name, the first argument, is read
// without escapes up to the next quote: a file's path, which holds no quote and does
// not end with a backslash, reads back the same.
void AppendCommandLineArgument(std::wstring& line, std::wstring_view argument);
