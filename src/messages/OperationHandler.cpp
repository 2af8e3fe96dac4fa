/*
 * Runs one operation request from log to reply, with Perform filling the record that ReplyXml
 * renders.
 */
#include "messages/OperationHandler.h"

#include "config/LogFileUnit.h"
#include "messages/Replies.h"
#include "messages/Requests.h"

void LogReceivedRequest(const std::string& request) {
  Log("收到消息: \r\n" + request);
}

void TOperationHandler::HandleRequest(TConnection& connection, const std::string& request) {
  LogReceivedRequest(request);
  TXmlDocument document;
  LoadRequest(document, request);
  const TXmlNode root = document.Root();
  const std::string type = ReadOperationType(root);
  Log("执行操作->");
  if (Perform(root, type, connection))
    WriteReply(connection, ReplyXml(), TReplyFailure::Logged);
  // Reached after a failed write or an unknown type too, but not when loading or Perform throws.
  Log("返回数据:" + ReplyXml());
  Log("完成一次操作");
}
