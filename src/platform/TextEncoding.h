#pragma once

#include <string>
#include <string_view>

// Conversion between the process's UTF-8 texts and the GBK (code page 936) texts of
// Option.ini, the log file and the encoder library. Never throws on bad input: a
// character GBK cannot hold, or a byte that is not valid in the source encoding,
// becomes "?".
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);
