#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the hand-tag, member-card and police messages share.

// `value` with the five XML special characters written as entities (&amp; &lt; &gt;
// &quot; &apos;), so that a device value can neither break a reply nor add elements
// to it. Everything else is kept as it is.
std::string XmlEscaped(std::string_view value);

// Appends "<name>" + the escaped value + "</name>" to `text`.
void AppendElement(std::string& text, std::string_view name, std::string_view value);

// `text` read as a signed 32-bit whole number: an optional sign and decimal digits,
// nothing else (no blanks). std::nullopt for any other text, the empty text included,
// and for a number out of range.
std::optional<std::int32_t> ReadWholeNumber(std::string_view text);
