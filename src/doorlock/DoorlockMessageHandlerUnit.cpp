#include "doorlock/DoorlockMessageHandlerUnit.h"

#include <cstddef>

#include "config/LogFileUnit.h"
#include "config/SysOptionUnit.h"

namespace {

std::string ValueAt(const TXmlNode& root, std::size_t position) {
  return RequiredValue(root, position, "IssueCard");
}

}  // namespace

std::string ResponseToXml(const TResponse& response) {
  return ElementsXml("DoorResponse", {{"RequestID", response.RequestID},
                                      {"ResultCode", response.ResultCode},
                                      {"ResultMessage", response.ResultMessage},
                                      {"CardNo", std::to_string(response.CardNo)}});
}

std::string ResponseToBytes(const TResponse& response) {
  std::string bytes = ResponseToXml(response);
  // The string counts this NUL in its size, so sending size() bytes sends the terminator too.
  bytes.push_back('\0');
  return bytes;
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

TIssueCardRequest ReadIssueCardRequest(const TXmlNode& root) {
  TIssueCardRequest request;
  request.RegisterId = ValueAt(root, 1);
  request.BuildingCode = ValueAt(root, 2);
  request.FloorCode = ValueAt(root, 3);
  request.RoomCode = ValueAt(root, 4);
  request.GuestName = ValueAt(root, 5);
  // Read in its own statement because function arguments are evaluated in no fixed order; this way
  // position 6 is checked before position 7.
  const std::string checkInDate = ValueAt(root, 6);
  request.CheckInTime = ReadDateTimeText(checkInDate, ValueAt(root, 7));
  const std::string checkOutDate = ValueAt(root, 8);
  request.CheckOutTime = ReadDateTimeText(checkOutDate, ValueAt(root, 9));
  request.IsCopy = ReadBooleanText(ValueAt(root, 10));
  // Position 11 is optional, so it bypasses ValueAt; when it is absent the connection keeps its
  // own setting.
  if (const TXmlNode keep = root.NodeByIndex(11); !keep.IsNull())
    request.KeepConnection = ReadBooleanText(keep.ValueAsString());
  return request;
}

// The result tells whether the type named an operation, not whether the device succeeded: a failed
// issue also returns true, with the failure in Response.
bool TDoorlockMessageHandler::Perform(const TXmlNode& root, std::string_view type,
                                      TConnection& connection) {
  TResponse& response = Response;
  // Starts at 0, so an issue that fails before a number is given replies with card number 0.
  std::int64_t cardNo = 0;
  switch (OperationOf(type)) {
    case TDoorlockOperation::IssueCard: {
      const bool ok = DoIssueCard(root, connection, cardNo);
      response.ResultCode = ok ? kResultSuccess : kResultFailure;
      response.ResultMessage = ok ? kIssueCardSucceeded : kIssueCardFailed;
      response.CardNo = cardNo;
      // Position 4 was read by DoIssueCard, so it is there.
      Log("房间(" + root.NodeByIndex(4).ValueAsString() + (ok ? ")发卡成功" : ")发卡失败"));
      return true;
    }
    case TDoorlockOperation::ReadCard:
      if (DoReadCard(cardNo)) {
        response.ResultCode = kResultSuccess;
        response.ResultMessage = kReadCardSucceeded;
        response.CardNo = cardNo;
        Log("读卡成功，卡号为：" + std::to_string(cardNo));
      } else {
        // The card number is left out here: a failed read has none to report.
        response.ResultCode = kResultFailure;
        response.ResultMessage = kReadCardFailed;
        Log("读卡失败");
      }
      return true;
    case TDoorlockOperation::EraseCard: {
      const bool ok = DoEraseCard();
      Log("成功！");
      response.ResultCode = ok ? kResultSuccess : kResultFailure;
      response.ResultMessage = ok ? kEraseCardSucceeded : kEraseCardFailed;
      Log(ok ? "注销卡成功" : "注销卡失败");
      return true;
    }
    case TDoorlockOperation::None:
      break;
  }
  return false;
}

bool TDoorlockMessageHandler::DoIssueCard(const TXmlNode& root, TConnection& connection,
                                          std::int64_t& CardNo) {
  TIssueCardRequest request = ReadIssueCardRequest(root);
  request.CheckInTime = IncMinute(request.CheckInTime, -std::int64_t{SysOption->DelayMinutes});
  request.CheckOutTime = IncMinute(request.CheckOutTime, SysOption->DelayMinutes2);
  if (request.KeepConnection)
    connection.KeepConnection = *request.KeepConnection;
  StayRuleOf(request);
  return FirstEncoder().IssueCard(request, CardNo).Ok();
}

bool TDoorlockMessageHandler::DoReadCard(std::int64_t& CardNo) {
  return FirstEncoder().ReadCard(CardNo).Ok();
}

bool TDoorlockMessageHandler::DoEraseCard() {
  return FirstEncoder().EraseCard().Ok();
}
