#pragma once

#include <string>
#include <string_view>

#include "messages/OperationHandler.h"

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

// Serves one hand-tag request (the course of TOperationHandler): drives the hand-tag
// device Hand. A request that is not well-formed XML, or a device operation that
// throws, ends the handling with that error and no reply; a type that names no
// operation gets no reply either.
class THandMessageHandler : public TOperationHandler {
 public:
  using TOperationHandler::TOperationHandler;

 protected:
  bool Perform(const TXmlNode& root, std::string_view type, TConnection& connection) override;
  std::string ReplyXml() const override { return hand::ResponseToXml(Response); }

 private:
  hand::TResponse Response;
};
