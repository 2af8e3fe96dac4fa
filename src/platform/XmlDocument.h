#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

// A request text that is not well-formed XML or has no root element.
class TXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A node of a loaded document: an element, or a comment, processing instruction,
// text or CDATA node among an element's children. A default-made node is null (a
// position out of range); every query on a null node gives an empty result. Valid
// only while its document lives.
class TXmlNode {
 public:
  TXmlNode() = default;
  explicit TXmlNode(pugi::xml_node node) : node_(node) {}

  bool IsNull() const { return !node_; }
  bool IsElement() const { return node_.type() == pugi::node_element; }
  // The element's name; empty for other nodes.
  std::string Name() const;

  // The value of the attribute whose name equals `name` without regard to ASCII
  // letter case ("type", "Type" and "TYPE" are the same); the first such attribute
  // in document order; empty when there is none.
  std::string AttributeByName(std::string_view name) const;

  // The number of child nodes, and the child at `index` counted from 0 in document
  // order. White space between elements is no node; a comment, processing
  // instruction, text or CDATA node takes a position like an element.
  std::size_t NodeCount() const;
  TXmlNode NodeByIndex(std::size_t index) const;

  // An element's value: its text content as written, blanks at either end kept, with
  // entities and character references decoded; the text and CDATA parts directly
  // inside it are joined. Empty for an element with no content. For a comment, text
  // or CDATA node its own text; for a processing instruction its data.
  std::string ValueAsString() const;

 private:
  pugi::xml_node node_;
};

// An XML document loaded from a UTF-8 text.
class TXmlDocument {
 public:
  // Replaces the document with `text`. Throws TXmlError (and leaves the document
  // empty) when the text is not well-formed: a syntax error, a NUL character, more
  // than one element or any text outside the root element, or no root element.
  void LoadFromText(std::string_view text);

  // The root element; null before a successful load.
  TXmlNode Root() const;

 private:
  pugi::xml_document document_;
};
