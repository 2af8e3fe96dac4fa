#pragma once

#include <string>

#include "messages/OperationHandler.h"

// The member-card requests and replies, and their handler.
//
// A request is an XML document (read like a door-lock request) whose root's `type`
// attribute names "WriteMemberCard", "ReadMemberCard" or "PrintMemberCard" and whose
// arguments are the root's child nodes, known by position alone (position 0 is never
// used):
//   WriteMemberCard  1 card number, 2 to 4 three further texts, 5 Channel (optional)
//   ReadMemberCard   1 flag (a whole number; 1 is true), 2 Channel (optional)
//   PrintMemberCard  1 card number, 2 text to print
// A Channel that is absent or no whole number asks for the hotel's own card (-1).
// The reply is a DoorResponse with RequestID, ResultCode, ResultMessage, CardNo,
// ExpireDate, GuestName, Score and Password.
namespace member {

// The reply record of one request. RequestID is never set: always empty.
class TResponse {
 public:
  std::string RequestID;
  std::string ResultCode;
  std::string ResultMessage;
  std::string CardNo;
  std::string Password;
  std::string ExpireDate;
  std::string GuestName;
  std::string Score;
};

// The reply text, with no declaration, white space or line break, every value
// escaped, and Password last.
std::string ResponseToXml(const TResponse& response);

}  // namespace member

// Serves one member-card request: drives the member-card device Member and answers
// with one reply. It logs the request and one line per operation but never the
// reply, so a password read from a card stays out of the log. A request that is not
// well-formed XML, lacks a child its operation needs (WriteMemberCard: 0 to 4;
// ReadMemberCard: 1, a whole number; PrintMemberCard: 0 to 2), or whose device
// operation throws, ends the handling with that error and no reply; a type that
// names no operation gets no reply either.
class TMemberMessageHandler : public TKindMessageHandler {
 public:
  using TKindMessageHandler::TKindMessageHandler;

  void HandleRequest(TConnection& connection, const std::string& request) override;
};
