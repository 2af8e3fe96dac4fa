#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/XmlDocument.h"

// Reading the requests of every interface kind.
//
// A request is an XML document whose root element's `type` attribute names the
// operation and whose parameters are the root's child nodes, known by position alone.
// It arrives as UTF-8 and passes through GBK before it is parsed.

// A request whose content cannot be read: an element missing, or a date-time text that
// cannot be read.
class TRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request text as the system's GBK code page can hold it: characters GBK has no
// code for become "?". Done before parsing, so that what reaches a device and the
// database is what GBK can carry.
std::string RequestTextThroughGbk(std::string_view text);

// Passes `text` through GBK and loads it into `document`. Throws TXmlError when it is
// not well-formed XML or has no root element.
void LoadRequest(TXmlDocument& document, std::string_view text);

// The root's `type` attribute (name matched without regard to letter case; empty when
// absent) with characters of codes 0 to 32 trimmed from both ends.
std::string ReadOperationType(const TXmlNode& root);

// The value of the root's child at `position`. Throws TRequestError, naming the
// operation `type` and the position, when there is no such child.
std::string RequiredValue(const TXmlNode& root, std::size_t position, std::string_view type);

// Reads `date` + " " + `time` as a local date-time (ParseDateTimeText's form). Throws
// TRequestError when the text is not of that form or names no valid date or time.
DateTime ReadDateTimeText(std::string_view date, std::string_view time);

// "True" or "False" in any letter case, or a decimal number (zero is false, any other
// number true); blanks around it are ignored. Any other text, the empty text
// included, is false.
bool ReadBooleanText(std::string_view text);

// `text` read as a signed 32-bit whole number: an optional sign and decimal digits,
// nothing else (no blanks). std::nullopt for any other text, the empty text included,
// and for a number out of range.
std::optional<std::int32_t> ReadWholeNumber(std::string_view text);
