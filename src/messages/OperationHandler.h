#pragma once

#include <string>
#include <string_view>

#include "messages/InfoMemo.h"
#include "platform/XmlDocument.h"
#include "server/MessageHandler.h"

// A handler of one interface kind. It keeps the main window's text panel it was made
// with (null without a window), as every handler does, and never writes to it.
class TKindMessageHandler : public TMessageHandler {
 public:
  explicit TKindMessageHandler(TInfoMemo* infoMemo) : InfoMemo(infoMemo) {}

  TInfoMemo* const InfoMemo;
};

// The course of a request that names an operation and is answered with one reply
// record, shared by the kinds whose handlers log every step:
//
//   log "收到消息: " with the request; load it (an unreadable request throws, without
//   a reply); read its type; log "执行操作->"; perform the operation; write the reply
//   (a failed write is logged); log "返回数据:" with the reply and "完成一次操作".
//
// A type that names no operation gets no reply, and the empty reply record is logged.
// A kind fills in Perform and ReplyXml.
class TOperationHandler : public TKindMessageHandler {
 public:
  using TKindMessageHandler::TKindMessageHandler;

  void HandleRequest(TConnection& connection, const std::string& request) final;

 protected:
  // Performs the operation `type` of the request below `root` and fills the reply
  // record. False when `type` names no operation (nothing was done then).
  virtual bool Perform(const TXmlNode& root, std::string_view type, TConnection& connection) = 0;
  // The reply record as XML.
  virtual std::string ReplyXml() const = 0;
};

// Logs the arrival of a request, as every kind does first.
void LogReceivedRequest(const std::string& request);
