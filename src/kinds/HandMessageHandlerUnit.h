#pragma once

#include <string>

#include "platform/MessageHandler.h"

// The hand-tag requests and replies, and their handler.
//
// A request is an XML document (read like a door-lock request) whose root's `type`
// attribute names "IssueHand", "ReadHand" or "EraseHand"; nothing else of it is read.
// The reply is a DoorResponse with RequestID, ResultCode, ResultMessage and HandNo.
namespace hand {

// The reply record of one request. RequestID is never set: always empty.
class TResponse {
 public:
  std::string RequestID;
  std::string ResultCode;
  std::string ResultMessage;
  std::string HandNo;
};

// "<DoorResponse><RequestID>...</RequestID><ResultCode>...</ResultCode><ResultMessage>
// ...</ResultMessage><HandNo>...</HandNo></DoorResponse>", with no declaration, white
// space or line break, every value escaped.
std::string ResponseToXml(const TResponse& response);

}  // namespace hand

// Serves one hand-tag request: drives the hand-tag device Hand, answers with one
// reply and logs every step, the reply included. A request that is not well-formed
// XML, or a device operation that throws, ends the handling with that error and no
// reply; a type that names no operation gets no reply either.
class THandMessageHandler : public TMessageHandler {
 public:
  // The main window's text panel is kept, as for every handler, and never written.
  explicit THandMessageHandler(TInfoMemo* infoMemo) : InfoMemo(infoMemo) {}

  void HandleRequest(TConnection& connection, const std::string& request) override;

  TInfoMemo* const InfoMemo;
};
