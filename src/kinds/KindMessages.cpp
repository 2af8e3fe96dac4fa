/*
 * Escapes values for XML replies and reads whole numbers strictly. AppendElement passes its value
 * through XmlEscaped, while the element name goes in as given. ReadWholeNumber takes off one sign,
 * insists that digits alone remain, then converts and range-checks.
 */
#include "kinds/KindMessages.h"

#include <charconv>
#include <limits>
#include <system_error>

std::string XmlEscaped(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '"':
        text += "&quot;";
        break;
      case '\'':
        text += "&apos;";
        break;
      default:
        text += c;
    }
  }
  return text;
}

void AppendElement(std::string& text, std::string_view name, std::string_view value) {
  text += '<';
  text += name;
  text += '>';
  text += XmlEscaped(value);
  text += "</";
  text += name;
  text += '>';
}

std::optional<std::int32_t> ReadWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9')
      return std::nullopt;
  // Held in 64 bits because the sign is applied later: "-2147483648" has the magnitude 2147483648,
  // which is beyond the 32-bit maximum until it is negated. The same digits without the minus fail
  // the range check below.
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;  // beyond 64 bits
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}
