/*
 * Tests how a request's text becomes an operation and the fields of a card issue, and how a
 * response becomes reply bytes. Most cases build a request from a list of child values, load it
 * into an XML document and compare the fields read from it. Fields are found by position, not by
 * element name, so many cases change names, blanks, comments or the number of children. The last
 * part feeds damaged bytes through the whole path from decoding to reading, where only the two
 * request errors may come out.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "platform/XmlDocument.h"
#include "server/RequestDecoder.h"

namespace {

// The children of a well-formed issue request, in order (position 0 first).
std::vector<std::string> IssueValues() {
  // Position 0 is not read. Then come register id, building, floor, room, guest, check-in date and
  // time, check-out date and time, the copy flag and the optional keep flag at position 11.
  return {"anything",   "A1001",    "A",          "03",       "12",    "张三",
          "2008-05-01", "14:00:00", "2008-05-03", "12:00:00", "False", "True"};
}

// With an empty name the elements are called P0, P1 and so on; otherwise all share the given name.
// Values are inserted as they are, so a caller must escape markup itself, which also lets it pass
// references.
std::string IssueRequest(const std::vector<std::string>& values, const std::string& name = "",
                         const std::string& between = "") {
  std::string text = "<DoorRequest type=\"IssueCard\">";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string element = name.empty() ? "P" + std::to_string(i) : name;
    text += between + "<" + element + ">" + values[i] + "</" + element + ">";
  }
  return text + between + "</DoorRequest>";
}

std::string CommentInPlaceOfPositionZero() {
  std::string text = IssueRequest(IssueValues());
  const std::size_t start = text.find("<P0>");
  // Adding 5, the length of the closing tag, puts the end just behind it, so the whole element is
  // replaced.
  const std::size_t end = text.find("</P0>") + 5;
  return text.replace(start, end - start, "<!-- position 0 -->");
}

// Errors from loading and from reading both pass through to the caller, which the cases that
// expect TRequestError rely on.
TIssueCardRequest ReadIssue(const std::string& text) {
  TXmlDocument document;
  LoadRequest(document, text);
  return ReadIssueCardRequest(document.Root());
}

DateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
  return *MakeDateTime(y, mo, d, h, mi, s);
}

TEST(DoorlockMessages, ReplyText) {
  struct Case {
    const char* name;
    TResponse response;
    const char* text;
  };
  // A response left untouched still gives all four elements, with 0 as the card number. The
  // smallest 64-bit number is written as a subtraction because its digits without the sign do not
  // fit in a long long.
  const Case cases[] = {
      {"untouched",
       {},
       "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode>"
       "<ResultMessage></ResultMessage><CardNo>0</CardNo></DoorResponse>"},
      {"issued",
       {"", "200", "发卡成功", 4660},
       "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
       "<ResultMessage>发卡成功</ResultMessage><CardNo>4660</CardNo></DoorResponse>"},
      {"erased",
       {"", std::string(kResultSuccess), std::string(kEraseCardSucceeded), 0},
       "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
       "<ResultMessage>注销卡成功 </ResultMessage><CardNo>0</CardNo></DoorResponse>"},
      {"erase failed",
       {"", std::string(kResultFailure), std::string(kEraseCardFailed), 0},
       "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
       "<ResultMessage>注销卡失败 </ResultMessage><CardNo>0</CardNo></DoorResponse>"},
      {"negative and large numbers",
       {"id", "500", "x", -9223372036854775807LL - 1},
       "<DoorResponse><RequestID>id</RequestID><ResultCode>500</ResultCode>"
       "<ResultMessage>x</ResultMessage><CardNo>-9223372036854775808</CardNo></DoorResponse>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResponseToXml(c.response), c.text) << c.name;
    // The bytes sent are the XML text followed by one zero byte.
    EXPECT_EQ(ResponseToBytes(c.response), std::string(c.text) + '\0') << c.name;
  }
}

// The expected message is spelled out in bytes, so this check does not depend on how the compiler
// reads non-ASCII source text. The blank after it belongs to the message and must not be trimmed.
TEST(DoorlockMessages, EraseReplyBytesEndWithBlankBeforeTheClosingTag) {
  TResponse response;
  response.ResultCode = "200";
  response.ResultMessage = kEraseCardSucceeded;
  const std::string bytes = ResponseToBytes(response);
  // 注销卡成功 in UTF-8, then the blank, then the closing tag; CardNo never empty.
  const std::string expectedMessage =
      "<ResultMessage>\xE6\xB3\xA8\xE9\x94\x80\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F "
      "</ResultMessage>";
  EXPECT_NE(bytes.find(expectedMessage), std::string::npos);
  EXPECT_NE(bytes.find("<CardNo>0</CardNo>"), std::string::npos);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\0');
  // The first zero byte found is also the last byte, so a reader that stops at zero gets the whole
  // reply.
  EXPECT_EQ(bytes.find('\0'), bytes.size() - 1);
}

TEST(DoorlockMessages, OperationType) {
  struct Case {
    const char* root;
    const char* type;
    TDoorlockOperation operation;
  };
  // The attribute's name matches in any letter case, but its value must match exactly. Blanks and
  // control characters are removed at both ends of the value and kept inside it, so "Issue Card"
  // names no operation. A missing attribute reads as empty text.
  const Case cases[] = {
      {"<r type=\"IssueCard\"/>", "IssueCard", TDoorlockOperation::IssueCard},
      {"<r type=\"ReadCard\"/>", "ReadCard", TDoorlockOperation::ReadCard},
      {"<r type=\"EraseCard\"/>", "EraseCard", TDoorlockOperation::EraseCard},
      {"<r TYPE=\"ReadCard\"/>", "ReadCard", TDoorlockOperation::ReadCard},
      {"<r Type=\"EraseCard\"/>", "EraseCard", TDoorlockOperation::EraseCard},
      {"<r type=\"  IssueCard \"/>", "IssueCard", TDoorlockOperation::IssueCard},
      {"<r type=\"&#9;&#10;ReadCard&#13;&#1;\"/>", "ReadCard", TDoorlockOperation::ReadCard},
      {"<r type=\"issuecard\"/>", "issuecard", TDoorlockOperation::None},
      {"<r type=\"ISSUECARD\"/>", "ISSUECARD", TDoorlockOperation::None},
      {"<r type=\"Issue Card\"/>", "Issue Card", TDoorlockOperation::None},
      {"<r type=\"Beep\"/>", "Beep", TDoorlockOperation::None},
      {"<r type=\"\"/>", "", TDoorlockOperation::None},
      {"<r kind=\"ReadCard\"/>", "", TDoorlockOperation::None},
      {"<IssueCard/>", "", TDoorlockOperation::None},
  };
  for (const Case& c : cases) {
    TXmlDocument document;
    LoadRequest(document, c.root);
    // The text is checked apart from the operation, because an unknown type is still returned as
    // it was written.
    const std::string type = ReadOperationType(document.Root());
    EXPECT_EQ(type, c.type) << c.root;
    EXPECT_EQ(OperationOf(type), c.operation) << c.root;
  }
}

TEST(DoorlockMessages, IssueRequestFieldsByPosition) {
  const TIssueCardRequest request = ReadIssue(IssueRequest(IssueValues()));
  EXPECT_EQ(request.RegisterId, "A1001");
  EXPECT_EQ(request.BuildingCode, "A");
  EXPECT_EQ(request.FloorCode, "03");
  EXPECT_EQ(request.RoomCode, "12");
  // The key joins building, floor and room code without separators: A, 03 and 12 give A0312.
  EXPECT_EQ(request.RoomKey(), "A0312");
  EXPECT_EQ(request.GuestName, "张三");
  EXPECT_EQ(request.CheckInTime, At(2008, 5, 1, 14, 0));
  EXPECT_EQ(request.CheckOutTime, At(2008, 5, 3, 12, 0));
  EXPECT_FALSE(request.IsCopy);
  // The flag is an optional, so a request that says true can be told from one that says nothing.
  EXPECT_EQ(request.KeepConnection, std::optional<bool>(true));
}

TEST(DoorlockMessages, IssueRequestReadsTheSameWhateverTheNamesAndBlanks) {
  const TIssueCardRequest expected = ReadIssue(IssueRequest(IssueValues()));
  struct Case {
    const char* name;
    std::string text;
  };
  // Blank text between children does not take up a position, but a comment does: in place of the
  // first child it leaves the others where they were.
  const Case cases[] = {
      {"children all named x", IssueRequest(IssueValues(), "x")},
      {"line breaks and indents between children", IssueRequest(IssueValues(), "", "\r\n\t  ")},
      {"a comment in place of position 0", CommentInPlaceOfPositionZero()},
  };
  for (const Case& c : cases) {
    const TIssueCardRequest request = ReadIssue(c.text);
    EXPECT_EQ(request.RegisterId, expected.RegisterId) << c.name;
    EXPECT_EQ(request.RoomKey(), expected.RoomKey()) << c.name;
    EXPECT_EQ(request.GuestName, expected.GuestName) << c.name;
    EXPECT_EQ(request.CheckInTime, expected.CheckInTime) << c.name;
    EXPECT_EQ(request.CheckOutTime, expected.CheckOutTime) << c.name;
    EXPECT_EQ(request.IsCopy, expected.IsCopy) << c.name;
    EXPECT_EQ(request.KeepConnection, expected.KeepConnection) << c.name;
  }
}

TEST(DoorlockMessages, CommentAmongTheChildrenShiftsThePositions) {
  std::string text = IssueRequest(IssueValues());
  // A comment before the room code: the room code moves to position 5 and the guest
  // name to position 6, where a date is expected.
  text.insert(text.find("<P4>"), "<!-- room -->");
  TXmlDocument document;
  LoadRequest(document, text);
  // The comment itself is now child 4, and its value is its text with the blanks kept.
  EXPECT_EQ(document.Root().NodeByIndex(4).ValueAsString(), " room ");
  EXPECT_THROW(ReadIssueCardRequest(document.Root()), TRequestError);
}

TEST(DoorlockMessages, IssueRequestOptionalKeepFlagAndMissingElements) {
  std::vector<std::string> values = IssueValues();
  // Cuts the list to positions 0 to 10. Without the keep flag the request is still complete, and
  // the flag stays unset instead of becoming false.
  values.resize(11);
  EXPECT_EQ(ReadIssue(IssueRequest(values)).KeepConnection, std::nullopt);
  values.push_back("0");
  EXPECT_EQ(ReadIssue(IssueRequest(values)).KeepConnection, std::optional<bool>(false));
  // The counts only go down, so resize removes values and does not fill in empty ones. Ten
  // children already lack the copy flag at position 10, which is required.
  for (std::size_t count : {10u, 6u, 1u, 0u}) {
    values.resize(count);
    EXPECT_THROW(ReadIssue(IssueRequest(values)), TRequestError) << count << " children";
  }
}

TEST(DoorlockMessages, ValuesKeepBlanksAndDecodeReferences) {
  // Unlike the operation type, field values keep their outer blanks. Named, hexadecimal and
  // decimal references are decoded, and an empty element counts as an empty value, not as a
  // missing one.
  std::vector<std::string> values = IssueValues();
  values[1] = " A&amp;1 ";
  values[5] = "&#x5F20;&#19977;";
  values[4] = "";
  const TIssueCardRequest request = ReadIssue(IssueRequest(values));
  EXPECT_EQ(request.RegisterId, " A&1 ");
  EXPECT_EQ(request.GuestName, "张三");
  EXPECT_EQ(request.RoomCode, "");
}

TEST(DoorlockMessages, RequestPassesThroughGbk) {
  EXPECT_EQ(RequestTextThroughGbk("张三 A0312"), "张三 A0312");
  // Each character that GBK lacks becomes one question mark, whether it took two, three or four
  // bytes in UTF-8.
  EXPECT_EQ(RequestTextThroughGbk("Zoë \xF0\x9F\x98\x80 \xE0\xB8\x81"), "Zo? ? ?");
  std::vector<std::string> values = IssueValues();
  // Loading a request applies the same conversion, so the guest name arrives with the replacement
  // already made.
  values[5] = "张\xF0\x9F\x98\x80";
  EXPECT_EQ(ReadIssue(IssueRequest(values)).GuestName, "张?");
}

TEST(DoorlockMessages, DateTimeText) {
  struct Case {
    const char* date;
    const char* time;
    DateTime value;
  };
  // Month, day, hour, minute and second may have a single digit, the seconds may be left out, and
  // blanks around the text are accepted.
  const Case cases[] = {
      {"2008-05-01", "14:00:00", At(2008, 5, 1, 14, 0)},
      {"2008-5-1", "8:05", At(2008, 5, 1, 8, 5)},
      {"2008-12-31", "23:59:59", At(2008, 12, 31, 23, 59, 59)},
      {"2008-02-29", "0:0:7", At(2008, 2, 29, 0, 0, 7)},
      {" 2008-05-01", "14:00 ", At(2008, 5, 1, 14, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadDateTimeText(c.date, c.time), c.value) << c.date << " " << c.time;

  // Both parts are required, with a four-digit year, dashes, and at least hour and minute. Values
  // must also exist: 2007-02-29 fails because 2007 is not a leap year, and hour 24 and minute 60
  // are out of range.
  const std::pair<const char*, const char*> unreadable[] = {
      {"2008-05-01", ""},          {"", "14:00:00"},           {"2008/05/01", "14:00:00"},
      {"08-05-01", "14:00:00"},    {"2008-13-01", "14:00:00"}, {"2007-02-29", "14:00:00"},
      {"2008-05-001", "14:00:00"}, {"2008-05-01", "24:00:00"}, {"2008-05-01", "14:60"},
      {"2008-05-01", "14"},        {"2008-05-01", "2:00 PM"},  {"2008-05-01", "14:00:00.5"},
      {"2008-05-01T14:00", ""},    {"tomorrow", "noon"},
  };
  for (const auto& [date, time] : unreadable)
    EXPECT_THROW(ReadDateTimeText(date, time), TRequestError) << date << " " << time;
}

TEST(DoorlockMessages, BooleanText) {
  // True counts in any letter case, and so does any text that is wholly a number other than zero,
  // such as -1, 0.01 or 1e3.
  const char* trueTexts[] = {"True", "true", "TRUE", "1", "-1", "2", "1.5", "0.01", " 1 ", "1e3"};
  // Everything else is false and raises no error, including words like yes and on, empty text, and
  // 1x, which only begins with a number.
  const char* falseTexts[] = {"False", "false", "FALSE", "0",  "-0", "0.0", "0e5", "no",
                              "yes",   "",      "T",     "on", ".",  "-",   "1x"};
  for (const char* text : trueTexts)
    EXPECT_TRUE(ReadBooleanText(text)) << text;
  for (const char* text : falseTexts)
    EXPECT_FALSE(ReadBooleanText(text)) << text;
}

}  // namespace

namespace {

// Whatever bytes arrive, reading a request ends in a result or in one of the two
// request errors; nothing else escapes and nothing crashes.
void ReadAnyway(const std::string& bytes) {
  // Any other exception leaves this function and fails the test that called it.
  try {
    TXmlDocument document;
    LoadRequest(document, DecodeRequest(bytes));
    // The issue fields are read whatever the operation type says, so damage to the type does not
    // keep the field reader from being tried.
    const TXmlNode root = document.Root();
    (void)OperationOf(ReadOperationType(root));
    (void)ReadIssueCardRequest(root);
  } catch (const TXmlError&) {
  } catch (const TRequestError&) {
  }
}

TEST(DoorlockMessages, ArbitraryInputEndsInAResultOrARequestError) {
  const std::string valid = IssueRequest(IssueValues());
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(20080501);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = valid;
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < changes; ++k) {
      // The position may equal the length, one past the last byte. Inserting and erasing there is
      // allowed.
      const std::size_t at = random() % (bytes.size() + 1);
      switch (random() % 3) {
        case 0:
          // Overwriting needs an existing byte, so a position at the end changes nothing.
          if (at < bytes.size())
            bytes[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          // The literal has 19 characters that matter to XML or UTF-8; index 19 picks its
          // terminating zero, so zero bytes are inserted too.
          bytes.insert(at, 1, "<>&;/\"'=!?[]-#x\xE5\xF0\x80\xBF"[random() % 20]);
          break;
        default:
          // Removes up to 11 bytes; erase stops at the end of the string by itself.
          bytes.erase(at, random() % 12);
      }
    }
    ASSERT_NO_FATAL_FAILURE(ReadAnyway(bytes));
  }
  // Five thousand open elements without an end test deep nesting, which could exhaust the stack of
  // a reader that calls itself for each level.
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "<a>";
  ReadAnyway(deep);
  ReadAnyway(deep + std::string(5000 * 4, '\0'));
  ReadAnyway("<r type='IssueCard'>" + std::string(16000, '<') + "</r>");
}

}  // namespace
