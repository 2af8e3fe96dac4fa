/*
 * Checks XML escaping and the building of a flat element list.
 */
#include <gtest/gtest.h>

#include "messages/Replies.h"

namespace {

TEST(Replies, EscapesTheFiveSpecialCharactersOnly) {
  EXPECT_EQ(XmlEscaped("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Text that already holds an entity is escaped again, so callers must pass raw values.
  EXPECT_EQ(XmlEscaped("张三 \r\n&amp;"), "张三 \r\n&amp;amp;");
  EXPECT_EQ(ElementsXml("x", {}), "<x></x>");
  EXPECT_EQ(ElementsXml("x", {{"Name", ""}, {"Code", "a<b"}}),
            "<x><Name></Name><Code>a&lt;b</Code></x>");
}

}  // namespace
