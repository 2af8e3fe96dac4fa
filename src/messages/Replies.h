#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "server/MessageHandler.h"

// Writing the replies of every interface kind: one XML text with no declaration, white
// space or line break, sent as UTF-8 followed by one NUL byte.

// The result codes every kind answers with.
inline constexpr std::string_view kResultSuccess = "200";
inline constexpr std::string_view kResultFailure = "500";

// `value` with the five XML special characters written as entities (&amp; &lt; &gt;
// &quot; &apos;), so that a value can neither break a reply nor add elements to it.
// Everything else is kept as it is.
std::string XmlEscaped(std::string_view value);

// One element of a reply: its name and its value (escaped when written).
struct TReplyElement {
  std::string_view Name;
  std::string_view Value;
};

// "<root>" + "<name>value</name>" for each element in order + "</root>", every value
// escaped.
std::string ElementsXml(std::string_view root, std::initializer_list<TReplyElement> elements);

// What happens when a reply cannot be written.
enum class TReplyFailure {
  Logged,   // the error's message goes to the log
  Ignored,  // given up without a word: the PMS has gone
};

// Writes `xml` followed by one NUL byte to `connection` in one piece. A failed write
// is logged or ignored as `failure` says, never thrown; the result says whether the
// reply was written.
bool WriteReply(TConnection& connection, std::string_view xml, TReplyFailure failure);
