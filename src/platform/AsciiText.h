#pragma once

#include <string_view>

// Small text helpers on ASCII rules, shared by the settings, XML and request readers.

// What Trim drops from both ends of a text.
enum class TTrimmed {
  Blanks,             // spaces and tabs
  ControlsAndBlanks,  // every character of code 0 to 32
};

// `text` without the leading and trailing characters that `trimmed` names.
std::string_view Trim(std::string_view text, TTrimmed trimmed = TTrimmed::Blanks);

// `c` in lower case when it is an ASCII capital letter; any other byte as it is.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Whether `a` and `b` are the same text when ASCII letters are compared without regard
// to their case. Other bytes (those of multi-byte characters included) must be equal.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);
