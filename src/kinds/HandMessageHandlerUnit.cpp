#include "kinds/HandMessageHandlerUnit.h"

#include <string_view>

#include "config/LogFileUnit.h"
#include "encoder/DeviceLock.h"
#include "kinds/BaseHandUnit.h"
#include "messages/Replies.h"

namespace hand {

std::string ResponseToXml(const TResponse& response) {
  return ElementsXml("DoorResponse", {{"RequestID", response.RequestID},
                                      {"ResultCode", response.ResultCode},
                                      {"ResultMessage", response.ResultMessage},
                                      {"HandNo", response.HandNo}});
}

}  // namespace hand

namespace {

// One operation of the hand-tag device with its reply texts and log lines. The erase
// messages of the reply end with a blank, their log lines do not.
struct THandOperation {
  std::string_view Type;
  bool (TBaseHand::*Call)(std::string& HandNo);
  std::string_view SucceededMessage;
  std::string_view FailedMessage;
  std::string_view SucceededLine;  // the read's line is followed by the number
  std::string_view FailedLine;
  bool NumberInSucceededLine;
  bool NumberInFailedReply;  // a failed issue still answers with the device's number
};

constexpr THandOperation kOperations[] = {
    {"IssueHand", &TBaseHand::IssueHand, "写手牌卡成功", "发手牌卡失败", "写手牌卡成功",
     "发手牌失败", false, true},
    {"ReadHand", &TBaseHand::ReadHand, "读手牌卡成功", "读手牌卡失败", "读手牌成功，卡号为：",
     "读手牌失败", true, false},
    {"EraseHand", &TBaseHand::EraseHand, "注销手牌成功 ", "注销手牌失败 ", "注销手牌成功",
     "注销手牌失败", false, false},
};

const THandOperation* OperationNamed(std::string_view type) {
  for (const THandOperation& operation : kOperations)
    if (operation.Type == type)
      return &operation;
  return nullptr;
}

// Runs `operation` on the device (a missing device fails without a call), fills the
// response and logs the outcome.
void PerformOn(const THandOperation& operation, hand::TResponse& response) {
  std::string handNo;
  bool succeeded = false;
  if (Hand != nullptr)
    succeeded = WithDeviceLock([&] { return (Hand->*operation.Call)(handNo); });
  if (succeeded) {
    response.ResultCode = kResultSuccess;
    response.ResultMessage = operation.SucceededMessage;
    response.HandNo = handNo;
    std::string line(operation.SucceededLine);
    if (operation.NumberInSucceededLine)
      line += handNo;
    Log(line);
  } else {
    response.ResultCode = kResultFailure;
    response.ResultMessage = operation.FailedMessage;
    if (operation.NumberInFailedReply)
      response.HandNo = handNo;
    Log(operation.FailedLine);
  }
}

}  // namespace

bool THandMessageHandler::Perform(const TXmlNode& root, std::string_view type,
                                  TConnection& connection) {
  (void)root, (void)connection;  // a hand-tag request carries nothing but its type
  const THandOperation* operation = OperationNamed(type);
  if (operation == nullptr)
    return false;
  PerformOn(*operation, Response);
  return true;
}
