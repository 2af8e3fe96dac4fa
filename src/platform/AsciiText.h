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

// Whether `a` and `b` are the same text when ASCII letters are compared without regard
// to their case. Other bytes (those of multi-byte characters included) must be equal.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);
