#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoder/Encoder.h"
#include "messages/OperationHandler.h"
#include "messages/Replies.h"
#include "messages/Requests.h"
#include "platform/XmlDocument.h"

// The door-lock request and reply formats.
//
// A request is read as every kind's (messages/Requests.h); the reply is a fixed
// DoorResponse document.

// The reply record of one request.
class TResponse {
 public:
  std::string RequestID;  // never set by the door-lock handler: always empty
  std::string ResultCode;
  std::string ResultMessage;
  std::int64_t CardNo = 0;
};

// Result messages of the door-lock replies. The two erase messages end with one blank,
// as the PMS expects them.
inline constexpr std::string_view kIssueCardSucceeded = "发卡成功";
inline constexpr std::string_view kIssueCardFailed = "发卡失败";
inline constexpr std::string_view kReadCardSucceeded = "读卡成功";
inline constexpr std::string_view kReadCardFailed = "读卡失败";
inline constexpr std::string_view kEraseCardSucceeded = "注销卡成功 ";
inline constexpr std::string_view kEraseCardFailed = "注销卡失败 ";

// The reply text: "<DoorResponse><RequestID>...</RequestID><ResultCode>...</ResultCode>
// <ResultMessage>...</ResultMessage><CardNo>...</CardNo></DoorResponse>" with no
// declaration, white space or line break, the values inserted as they are and
// CardNo in plain decimal. (The values are fixed texts and numbers, which escaping
// leaves as they are.)
std::string ResponseToXml(const TResponse& response);
// The reply as written to the connection: the reply text followed by one NUL byte.
std::string ResponseToBytes(const TResponse& response);

enum class TDoorlockOperation { None, IssueCard, ReadCard, EraseCard };
// "IssueCard", "ReadCard" or "EraseCard", compared exactly (letter case included);
// None for any other text.
TDoorlockOperation OperationOf(std::string_view type);

// The parameters of an "IssueCard" request, by position below the root (position 0
// is not read): registration id (1), building, floor and room codes (2 to 4), guest
// name (5), check-in date and time (6, 7) and check-out date and time (8, 9) as
// requested, copy flag (10), and position 11 when present.
struct TIssueCardRequest : TCardIssue {
  // Position 11, when present: whether the connection is to stay open.
  std::optional<bool> KeepConnection;
};

// Reads an issue request below `root`, in the order of the positions. Throws
// TRequestError when a node at positions 1 to 10 is missing or a date-time cannot be
// read.
TIssueCardRequest ReadIssueCardRequest(const TXmlNode& root);

// Carries out one door-lock request (the course of TOperationHandler): performs the
// operation on the first encoder (Doorlock, under DeviceLock: FirstEncoder) and keeps the local
// database in step. A request that cannot be read throws out of HandleRequest without a reply; a
// type that names no operation gets no reply either.
class TDoorlockMessageHandler : public TOperationHandler {
 public:
  using TOperationHandler::TOperationHandler;

  // Reads the issue request below `root` (throwing TRequestError before any device
  // or database step when it cannot be read), sets the connection's KeepConnection
  // from position 11 when present, and issues the card. CardNo receives the number
  // the device gave.
  bool DoIssueCard(const TXmlNode& root, TConnection& connection, std::int64_t& CardNo);
  // Reads the card on Doorlock; false without a device, CardNo then untouched.
  bool DoReadCard(std::int64_t& CardNo);
  // Erases the card on Doorlock; false without a device.
  bool DoEraseCard();

 protected:
  bool Perform(const TXmlNode& root, std::string_view type, TConnection& connection) override;
  std::string ReplyXml() const override { return ResponseToXml(Response); }

 private:
  TResponse Response;
};
