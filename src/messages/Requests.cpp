/*
 * Turns request text into values: the whole text goes through GBK and into the XML document, then
 * the type and the children are read from its root. Missing children and bad date-times throw
 * TRequestError, whereas ReadBooleanText answers false and ReadWholeNumber answers std::nullopt
 * for text they cannot read.
 */
#include "messages/Requests.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "platform/AsciiText.h"
#include "platform/TextEncoding.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// [+-] (digits [. digits] | . digits) [(e|E) [+-] digits]; sets `nonZero` when a digit
// of the mantissa is not 0.
bool ReadDecimalNumber(std::string_view text, bool& nonZero) {
  std::size_t i = 0;
  // Moves past a run of digits and returns its length, noting any digit other than 0 on the way.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && IsDigit(text[i])) {
      if (text[i] != '0')
        nonZero = true;
      ++i;
    }
    return i - start;
  };
  nonZero = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "+" fail.
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0)
    return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    // The exponent has its own loop because `digits` would set `nonZero`: "0e5" must still count
    // as zero.
    const std::size_t start = i;
    while (i < text.size() && IsDigit(text[i]))
      ++i;
    if (i == start)
      return false;
  }
  // Text left over, as in "12abc", makes the whole text no number.
  return i == text.size();
}

}  // namespace

// The round trip is what replaces characters GBK lacks; the result is UTF-8 again, ready for the
// parser.
std::string RequestTextThroughGbk(std::string_view text) {
  return GbkToUtf8(Utf8ToGbk(text));
}

void LoadRequest(TXmlDocument& document, std::string_view text) {
  document.LoadFromText(RequestTextThroughGbk(text));
}

std::string ReadOperationType(const TXmlNode& root) {
  return std::string(Trim(root.AttributeByName("type"), TTrimmed::ControlsAndBlanks));
}

std::string RequiredValue(const TXmlNode& root, std::size_t position, std::string_view type) {
  const TXmlNode node = root.NodeByIndex(position);
  if (node.IsNull())
    throw TRequestError(std::string(type) + " request has no element at position " +
                        std::to_string(position));
  return node.ValueAsString();
}

DateTime ReadDateTimeText(std::string_view date, std::string_view time) {
  const std::string text = std::string(date) + " " + std::string(time);
  if (const auto value = ParseDateTimeText(text))
    return *value;
  throw TRequestError("Not a valid date-time: \"" + text + "\"");
}

bool ReadBooleanText(std::string_view text) {
  text = Trim(text, TTrimmed::ControlsAndBlanks);
  if (SameTextIgnoringCase(text, "true"))
    return true;
  if (SameTextIgnoringCase(text, "false"))
    return false;
  bool nonZero = false;
  // Both parts are needed: "12abc" sets `nonZero` although it is no number, and "0.0" is a number
  // but zero.
  return ReadDecimalNumber(text, nonZero) && nonZero;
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
    if (!IsDigit(c))
      return std::nullopt;
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;  // beyond 64 bits
  // The magnitude cannot be negative, since the sign was removed and only digits passed, so
  // negating it cannot overflow.
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}
