/*
 * Trims text and compares it by ASCII rules, byte by byte and independent of the locale.
 */
#include "platform/AsciiText.h"

#include <cstddef>

namespace {

bool IsTrimmed(char c, TTrimmed trimmed) {
  if (trimmed == TTrimmed::Blanks)
    return c == ' ' || c == '\t';
  // Where char is signed, a UTF-8 byte such as 0xE5 is negative and would be trimmed without the
  // cast.
  return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

std::string_view Trim(std::string_view text, TTrimmed trimmed) {
  while (!text.empty() && IsTrimmed(text.front(), trimmed))
    text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back(), trimmed))
    text.remove_suffix(1);
  return text;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  return true;
}
