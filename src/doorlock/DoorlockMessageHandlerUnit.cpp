#include "doorlock/DoorlockMessageHandlerUnit.h"

#include <cstddef>
#include <mutex>

#include "config/LogFileUnit.h"
#include "config/SysOptionUnit.h"
#include "device/BaseDoorlockUnit.h"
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

void TDoorlockMessageHandler::HandleRequest(TConnection& connection, const std::string& request) {
  Log("收到消息: \r\n" + request);
  TXmlDocument document;
  TResponse response;
  std::int64_t cardNo = 0;
  LoadRequest(document, request);
  const TXmlNode root = document.Root();
  const std::string type = ReadOperationType(root);
  Log("执行操作->");

  switch (OperationOf(type)) {
    case TDoorlockOperation::IssueCard: {
      const bool ok = DoIssueCard(root, connection, cardNo);
      response.ResultCode = ok ? kResultSuccess : kResultFailure;
      response.ResultMessage = ok ? kIssueCardSucceeded : kIssueCardFailed;
      response.CardNo = cardNo;
      // Position 4 was read by DoIssueCard, so it is there.
      Log("房间(" + root.NodeByIndex(4).ValueAsString() + (ok ? ")发卡成功" : ")发卡失败"));
      SendResponse(connection, response);
      break;
    }
    case TDoorlockOperation::ReadCard: {
      if (DoReadCard(cardNo)) {
        response.ResultCode = kResultSuccess;
        response.ResultMessage = kReadCardSucceeded;
        response.CardNo = cardNo;
        Log("读卡成功，卡号为：" + std::to_string(cardNo));
      } else {
        response.ResultCode = kResultFailure;
        response.ResultMessage = kReadCardFailed;
        Log("读卡失败");
      }
      SendResponse(connection, response);
      break;
    }
    case TDoorlockOperation::EraseCard: {
      const bool ok = DoEraseCard();
      Log("成功！");
      response.ResultCode = ok ? kResultSuccess : kResultFailure;
      response.ResultMessage = ok ? kEraseCardSucceeded : kEraseCardFailed;
      Log(ok ? "注销卡成功" : "注销卡失败");
      SendResponse(connection, response);
      break;
    }
    case TDoorlockOperation::None:
      break;
  }

  Log("返回数据:" + ResponseToXml(response));
  Log("完成一次操作");
}

bool TDoorlockMessageHandler::DoIssueCard(const TXmlNode& root, TConnection& connection,
                                          std::int64_t& CardNo) {
  TIssueCardRequest request = ReadIssueCardRequest(root);
  request.CheckInTime = IncMinute(request.CheckInTime, -std::int64_t{SysOption->DelayMinutes});
  request.CheckOutTime = IncMinute(request.CheckOutTime, SysOption->DelayMinutes2);
  if (request.KeepConnection)
    connection.KeepConnection = *request.KeepConnection;

  std::lock_guard lock(DeviceLock);
  return IssueCard(request, CardNo);
}

bool TDoorlockMessageHandler::DoReadCard(std::int64_t& CardNo) {
  std::lock_guard lock(DeviceLock);
  return Doorlock != nullptr && Doorlock->ReadCard(CardNo);
}

bool TDoorlockMessageHandler::DoEraseCard() {
  std::lock_guard lock(DeviceLock);
  return Doorlock != nullptr && Doorlock->EraseCard();
}

void TDoorlockMessageHandler::SendResponse(TConnection& connection, const TResponse& response) {
  try {
    connection.Write(ResponseToBytes(response));
  } catch (const std::exception& error) {
    Log(error.what());
  }
}
