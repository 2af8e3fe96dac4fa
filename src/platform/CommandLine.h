#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The program's command line in UTF-8, like every other text of the program. Windows
// hands main() its arguments in the system's ANSI code page, which cannot hold every
// name (a Chinese folder on a system set up for English): there they are read again
// from the wide command line. On Linux they are main()'s own.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The path named by UTF-8 text, e.g. an argument of Utf8Arguments.
std::filesystem::path PathFromUtf8(const std::string& text);
