/*
 * Checks how XML text is loaded into a document and read back through its nodes. Each test loads a
 * literal, takes the root and asks it for names, attributes, children or values. Refused text
 * raises an error and leaves the root null, while lookups that find nothing give an empty string
 * or a null node instead of throwing.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/XmlDocument.h"

namespace {

TEST(XmlDocument, RefusesTextThatIsNotWellFormedOrHasNoRoot) {
  // The last two cases pass their length because they contain a NUL. Without it the first of them
  // would end as "<a/>", which is well formed and would load.
  const std::string cases[] = {
      "",
      "   ",
      "not xml at all",
      "<a>",
      "<a></b>",
      "<a x='1></a>",
      "<!-- only a comment -->",
      "<a/><b/>",
      "text before<a/>",
      "<a/>text after",
      std::string("<a/>\0<b>", 8),
      std::string("<a>x\0y</a>", 10),
  };
  for (const std::string& text : cases) {
    TXmlDocument document;
    EXPECT_THROW(document.LoadFromText(text), TXmlError) << text;
    // A failed load leaves no half-built tree behind.
    EXPECT_TRUE(document.Root().IsNull()) << text;
  }
}

TEST(XmlDocument, LoadsWithDeclarationCommentsAndBlanksAroundTheRoot) {
  TXmlDocument document;
  document.LoadFromText(
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<!-- from the PMS -->\n<Door type='x'/>\n");
  EXPECT_EQ(document.Root().Name(), "Door");
  EXPECT_EQ(document.Root().AttributeByName("type"), "x");
}

TEST(XmlDocument, AttributeNamesIgnoreLetterCase) {
  TXmlDocument document;
  document.LoadFromText("<r TYPE=\" a \" other='b' Type='second'/>");
  const TXmlNode root = document.Root();
  EXPECT_EQ(root.AttributeByName("type"), " a ");  // the first in document order
  EXPECT_EQ(root.AttributeByName("OTHER"), "b");
  // A missing attribute reads as an empty string, so the value alone does not tell it from one
  // that is present but empty.
  EXPECT_EQ(root.AttributeByName("missing"), "");
}

TEST(XmlDocument, ChildrenByPosition) {
  TXmlDocument document;
  document.LoadFromText(
      "<r>\n  <a>0</a>\n\t<!--c-->  <b>2</b><?pi data?>text<![CDATA[cd]]>\r\n  <c/>\n</r>");
  const TXmlNode root = document.Root();
  ASSERT_EQ(root.NodeCount(), 7u);
  // White space between elements takes no position; a comment, a processing
  // instruction, text and CDATA each take one.
  const char* values[] = {"0", "c", "2", "data", "text", "cd", ""};
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(root.NodeByIndex(i).ValueAsString(), values[i]) << i;
  EXPECT_TRUE(root.NodeByIndex(0).IsElement());
  EXPECT_FALSE(root.NodeByIndex(1).IsElement());
  EXPECT_TRUE(root.NodeByIndex(7).IsNull());
  EXPECT_EQ(root.NodeByIndex(7).ValueAsString(), "");
  // A null node can itself be asked for children, so a chain of lookups needs no check at each
  // step.
  EXPECT_TRUE(root.NodeByIndex(99).NodeByIndex(0).IsNull());
}

TEST(XmlDocument, ElementValues) {
  struct Case {
    const char* element;
    const char* value;
  };
  // Blanks inside an element that holds nothing else are its value, unlike those between elements.
  // Text on both sides of a comment is joined, and a CRLF is read as one line feed. The
  // hexadecimal 5F20 and the decimal 19977 (hexadecimal 4E09) come out as three UTF-8 bytes each.
  const Case cases[] = {
      {"<v>A1001</v>", "A1001"},
      {"<v> A 1 </v>", " A 1 "},
      {"<v>   </v>", "   "},
      {"<v/>", ""},
      {"<v></v>", ""},
      {"<v>&lt;&amp;&gt;&quot;&apos;</v>", "<&>\"'"},
      {"<v>&#x5F20;&#19977;</v>", "\xE5\xBC\xA0\xE4\xB8\x89"},
      {"<v><![CDATA[<raw>]]></v>", "<raw>"},
      {"<v>a<!--c-->b</v>", "ab"},
      {"<v>line1\r\nline2</v>", "line1\nline2"},
  };
  for (const Case& c : cases) {
    TXmlDocument document;
    document.LoadFromText(std::string("<r>") + c.element + "</r>");
    EXPECT_EQ(document.Root().NodeByIndex(0).ValueAsString(), c.value) << c.element;
  }
}

}  // namespace
