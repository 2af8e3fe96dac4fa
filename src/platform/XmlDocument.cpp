#include "platform/XmlDocument.h"

#include <string>

#include "platform/AsciiText.h"

namespace {

// Keep comments and processing instructions as nodes so that they take a position;
// keep a blank-only text when it is an element's whole content (an element written
// "<x> </x>" has the value " "), and drop white space between elements. The top
// level is parsed as a fragment so that text or a second element there is seen and
// refused rather than silently dropped.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_ws_pcdata_single | pugi::parse_declaration |
                                   pugi::parse_doctype | pugi::parse_fragment;

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string TXmlNode::Name() const {
  return IsElement() ? node_.name() : std::string();
}

std::string TXmlNode::AttributeByName(std::string_view name) const {
  for (const pugi::xml_attribute& attribute : node_.attributes())
    if (SameTextIgnoringCase(attribute.name(), name))
      return attribute.value();
  return {};
}

std::size_t TXmlNode::NodeCount() const {
  std::size_t count = 0;
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling())
    ++count;
  return count;
}

TXmlNode TXmlNode::NodeByIndex(std::size_t index) const {
  pugi::xml_node child = node_.first_child();
  for (std::size_t i = 0; child && i < index; ++i)
    child = child.next_sibling();
  return TXmlNode(child);
}

std::string TXmlNode::ValueAsString() const {
  if (!IsElement())
    return node_.value();
  std::string value;
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      value += child.value();
  }
  return value;
}

void TXmlDocument::LoadFromText(std::string_view text) {
  document_.reset();
  if (text.find('\0') != std::string_view::npos)
    throw TXmlError("XML text holds a NUL character");
  const pugi::xml_parse_result result =
      document_.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!result) {
    document_.reset();
    throw TXmlError(std::string("XML text is not well-formed: ") + result.description() +
                    " at offset " + std::to_string(result.offset));
  }
  std::size_t elements = 0;
  for (pugi::xml_node node : document_.children()) {
    switch (node.type()) {
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_pcdata:
        if (IsBlank(node.value()))
          break;
        [[fallthrough]];
      case pugi::node_cdata:
        document_.reset();
        throw TXmlError("XML text holds text outside its root element");
      default:
        break;  // declaration, document type, comment, processing instruction
    }
  }
  if (elements == 0) {
    document_.reset();
    throw TXmlError("XML text has no root element");
  }
  if (elements > 1) {
    document_.reset();
    throw TXmlError("XML text has more than one root element");
  }
}

TXmlNode TXmlDocument::Root() const {
  return TXmlNode(document_.document_element());
}
