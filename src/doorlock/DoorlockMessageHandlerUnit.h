#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "doorlock/CardIssue.h"
#include "platform/DateTime.h"
#include "platform/MessageHandler.h"
#include "platform/XmlDocument.h"

// The door-lock request and reply formats.
//
// A request is an XML document whose root element's `type` attribute names the
// operation and whose parameters are the root's child nodes, known by position
// alone. The reply is a fixed DoorResponse document. Both travel as UTF-8; the reply
// is followed by one NUL byte.

// The reply record of one request.
class TResponse {
 public:
  std::string RequestID;  // never set by the door-lock handler: always empty
  std::string ResultCode;
  std::string ResultMessage;
  std::int64_t CardNo = 0;
};

// Result codes and messages of the door-lock replies. The two erase messages end
// with one blank, as the PMS expects them.
inline constexpr std::string_view kResultSuccess = "200";
inline constexpr std::string_view kResultFailure = "500";
inline constexpr std::string_view kIssueCardSucceeded = "发卡成功";
inline constexpr std::string_view kIssueCardFailed = "发卡失败";
inline constexpr std::string_view kReadCardSucceeded = "读卡成功";
inline constexpr std::string_view kReadCardFailed = "读卡失败";
inline constexpr std::string_view kEraseCardSucceeded = "注销卡成功 ";
inline constexpr std::string_view kEraseCardFailed = "注销卡失败 ";

// The reply text: "<DoorResponse><RequestID>...</RequestID><ResultCode>...</ResultCode>
// <ResultMessage>...</ResultMessage><CardNo>...</CardNo></DoorResponse>" with no
// declaration, white space or line break, the values inserted as they are and
// CardNo in plain decimal.
std::string ResponseToXml(const TResponse& response);
// The reply as written to the connection: the reply text followed by one NUL byte.
std::string ResponseToBytes(const TResponse& response);

// A request whose content cannot be read: an issue request with an element missing,
// or a date-time text that cannot be read.
class TRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request text as the system's GBK code page can hold it: characters GBK has no
// code for become "?". Done before parsing, so that what reaches the encoder and the
// database is what GBK can carry.
std::string RequestTextThroughGbk(std::string_view text);

// Passes `text` through GBK and loads it into `document`. Throws TXmlError when it is
// not well-formed XML or has no root element.
void LoadRequest(TXmlDocument& document, std::string_view text);

// The root's `type` attribute (name matched without regard to letter case; empty when
// absent) with characters of codes 0 to 32 trimmed from both ends.
std::string ReadOperationType(const TXmlNode& root);

enum class TDoorlockOperation { None, IssueCard, ReadCard, EraseCard };
// "IssueCard", "ReadCard" or "EraseCard", compared exactly (letter case included);
// None for any other text.
TDoorlockOperation OperationOf(std::string_view type);

// Reads `date` + " " + `time` as a local date-time: year-month-day with "-" (a
// four-digit year; month and day of one or two digits), then hours:minutes with
// optional :seconds on the 24-hour clock (each of one or two digits). Blanks before,
// between and after are allowed. Throws TRequestError when the text is not of this
// form or names no valid date or time.
DateTime ReadDateTimeText(std::string_view date, std::string_view time);

// "True" or "False" in any letter case, or a decimal number (zero is false, any other
// number true); blanks around it are ignored. Any other text, the empty text
// included, is false.
bool ReadBooleanText(std::string_view text);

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

// Carries out one door-lock request: reads it, performs the operation on Doorlock
// (under DeviceLock), keeps the local database in step, writes the reply and logs
// every step. A request that cannot be read throws out of HandleRequest without a
// reply; a type that names no operation gets no reply either.
class TDoorlockMessageHandler : public TMessageHandler {
 public:
  // `memo` is the main window's text panel (may be null); stored, never written to.
  explicit TDoorlockMessageHandler(TInfoMemo* memo) : Memo(memo) {}

  void HandleRequest(TConnection& connection, const std::string& request) override;

  // Reads the issue request below `root` (throwing TRequestError before any device
  // or database step when it cannot be read), sets the connection's KeepConnection
  // from position 11 when present, and issues the card. CardNo receives the number
  // the device gave.
  bool DoIssueCard(const TXmlNode& root, TConnection& connection, std::int64_t& CardNo);
  // Reads the card on Doorlock; false without a device, CardNo then untouched.
  bool DoReadCard(std::int64_t& CardNo);
  // Erases the card on Doorlock; false without a device.
  bool DoEraseCard();
  // Writes the reply bytes in one piece; a failed write is logged, not thrown.
  void SendResponse(TConnection& connection, const TResponse& response);

  TInfoMemo* const Memo;
};
