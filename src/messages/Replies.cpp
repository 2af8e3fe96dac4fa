/*
 * Builds reply texts and sends them. ElementsXml escapes each value before the local AppendElement
 * joins it to its tags, so AppendElement itself must be given escaped text. WriteReply adds the
 * terminator and turns a failed write into a false result.
 */
#include "messages/Replies.h"

#include <exception>

#include "config/LogFileUnit.h"

std::string XmlEscaped(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  // Each source character is looked at once, so the "&" of an entity just added is not escaped
  // again: "a<b" becomes "a&lt;b".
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

namespace {

void AppendElement(std::string& text, std::string_view name, std::string_view value) {
  text += '<';
  text += name;
  text += '>';
  text += value;
  text += "</";
  text += name;
  text += '>';
}

}  // namespace

std::string ElementsXml(std::string_view root, std::initializer_list<TReplyElement> elements) {
  std::string text;
  // A rough guess that spares reallocations; longer texts still grow as needed.
  text.reserve(64 + 32 * elements.size());
  text += '<';
  text += root;
  text += '>';
  for (const TReplyElement& element : elements)
    AppendElement(text, element.Name, XmlEscaped(element.Value));
  text += "</";
  text += root;
  text += '>';
  return text;
}

bool WriteReply(TConnection& connection, std::string_view xml, TReplyFailure failure) {
  std::string bytes;
  bytes.reserve(xml.size() + 1);
  bytes += xml;
  // Appended to the same buffer so that text and terminator go out in a single Write.
  bytes += '\0';
  try {
    connection.Write(bytes);
    return true;
  } catch (const std::exception& error) {
    if (failure == TReplyFailure::Logged)
      Log(error.what());
    return false;
  }
}
