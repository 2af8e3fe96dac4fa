#include "doorlock/DoorlockMessageHandlerUnit.h"

#include <cstddef>

#include "platform/TextEncoding.h"

namespace {

bool IsControlOrBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsControlOrBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsControlOrBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// [+-] (digits [. digits] | . digits) [(e|E) [+-] digits]; sets `nonZero` when a digit
// of the mantissa is not 0.
bool ReadDecimalNumber(std::string_view text, bool& nonZero) {
  std::size_t i = 0;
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
    const std::size_t start = i;
    while (i < text.size() && IsDigit(text[i]))
      ++i;
    if (i == start)
      return false;
  }
  return i == text.size();
}

std::string ValueAt(const TXmlNode& root, std::size_t position) {
  const TXmlNode node = root.NodeByIndex(position);
  if (node.IsNull())
    throw TRequestError("Issue request has no element at position " + std::to_string(position));
  return node.ValueAsString();
}

}  // namespace

std::string ResponseToXml(const TResponse& response) {
  std::string text;
  text.reserve(160 + response.RequestID.size() + response.ResultCode.size() +
               response.ResultMessage.size());
  text += "<DoorResponse><RequestID>";
  text += response.RequestID;
  text += "</RequestID>";
  text += "<ResultCode>";
  text += response.ResultCode;
  text += "</ResultCode>";
  text += "<ResultMessage>";
  text += response.ResultMessage;
  text += "</ResultMessage>";
  text += "<CardNo>";
  text += std::to_string(response.CardNo);
  text += "</CardNo>";
  text += "</DoorResponse>";
  return text;
}

std::string ResponseToBytes(const TResponse& response) {
  std::string bytes = ResponseToXml(response);
  bytes.push_back('\0');
  return bytes;
}

std::string RequestTextThroughGbk(std::string_view text) {
  return GbkToUtf8(Utf8ToGbk(text));
}

void LoadRequest(TXmlDocument& document, std::string_view text) {
  document.LoadFromText(RequestTextThroughGbk(text));
}

std::string ReadOperationType(const TXmlNode& root) {
  return std::string(Trim(root.AttributeByName("type")));
}

TDoorlockOperation OperationOf(std::string_view type) {
  if (type == "IssueCard")
    return TDoorlockOperation::IssueCard;
  if (type == "ReadCard")
    return TDoorlockOperation::ReadCard;
  if (type == "EraseCard")
    return TDoorlockOperation::EraseCard;
  return TDoorlockOperation::None;
}

DateTime ReadDateTimeText(std::string_view date, std::string_view time) {
  const std::string text = std::string(date) + " " + std::string(time);
  if (const auto value = ParseDateTimeText(text))
    return *value;
  throw TRequestError("Not a valid date-time: \"" + text + "\"");
}

bool ReadBooleanText(std::string_view text) {
  text = Trim(text);
  if (SameTextIgnoringCase(text, "true"))
    return true;
  if (SameTextIgnoringCase(text, "false"))
    return false;
  bool nonZero = false;
  return ReadDecimalNumber(text, nonZero) && nonZero;
}

TIssueCardRequest ReadIssueCardRequest(const TXmlNode& root) {
  TIssueCardRequest request;
  request.RegisterId = ValueAt(root, 1);
  request.BuildingCode = ValueAt(root, 2);
  request.FloorCode = ValueAt(root, 3);
  request.RoomCode = ValueAt(root, 4);
  request.GuestName = ValueAt(root, 5);
  const std::string checkInDate = ValueAt(root, 6);
  request.CheckInTime = ReadDateTimeText(checkInDate, ValueAt(root, 7));
  const std::string checkOutDate = ValueAt(root, 8);
  request.CheckOutTime = ReadDateTimeText(checkOutDate, ValueAt(root, 9));
  request.IsCopy = ReadBooleanText(ValueAt(root, 10));
  if (const TXmlNode keep = root.NodeByIndex(11); !keep.IsNull())
    request.KeepConnection = ReadBooleanText(keep.ValueAsString());
  return request;
}
