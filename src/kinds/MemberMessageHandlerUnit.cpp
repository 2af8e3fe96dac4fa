/*
 * Turns a member-card request into one device call and one reply. HandleRequest parses the
 * request, picks the operation by its type and passes it a response record; the operation reads
 * its arguments by position, calls Member under WithDeviceLock and fills the record, which is then
 * written as XML. Arguments are read before the device is used, so a missing one throws with no
 * device call made. A null Member gives the same failure reply as a device call that returns
 * false.
 */
#include "kinds/MemberMessageHandlerUnit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/LogFileUnit.h"
#include "encoder/DeviceLock.h"
#include "kinds/BaseMemberUnit.h"
#include "messages/OperationHandler.h"
#include "messages/Replies.h"
#include "messages/Requests.h"
#include "platform/XmlDocument.h"

namespace member {

// The order of the pairs is the order of the elements in the reply, and it differs from the field
// order of TResponse. A field that an operation left unset still appears, as an empty element.
std::string ResponseToXml(const TResponse& response) {
  return ElementsXml("DoorResponse", {{"RequestID", response.RequestID},
                                      {"ResultCode", response.ResultCode},
                                      {"ResultMessage", response.ResultMessage},
                                      {"CardNo", response.CardNo},
                                      {"ExpireDate", response.ExpireDate},
                                      {"GuestName", response.GuestName},
                                      {"Score", response.Score},
                                      {"Password", response.Password}});
}

}  // namespace member

namespace {

// The Channel at `position`: its whole number when the child is there and holds one,
// otherwise the hotel's own card.
int ChannelAt(const TXmlNode& root, std::size_t position) {
  const TXmlNode node = root.NodeByIndex(position);
  if (node.IsNull())
    return kHotelMemberCardChannel;
  // "2" gives channel 2; "abc", an empty text or a number beyond 32 bits falls back just as an
  // absent child does. A bad Channel therefore never ends the request, unlike a bad flag in
  // ReadMemberCard.
  return ReadWholeNumber(node.ValueAsString()).value_or(kHotelMemberCardChannel);
}

void WriteMemberCard(const TXmlNode& root, member::TResponse& response) {
  constexpr std::string_view type = "WriteMemberCard";
  // Called for its check alone: the value is dropped, but a root without any child is refused
  // here.
  RequiredValue(root, 0, type);
  const std::string cardNo = RequiredValue(root, 1, type);
  const std::string text1 = RequiredValue(root, 2, type);
  const std::string text2 = RequiredValue(root, 3, type);
  const std::string text3 = RequiredValue(root, 4, type);
  const int channel = ChannelAt(root, 5);

  bool succeeded = false;
  if (Member != nullptr) {
    succeeded = WithDeviceLock(
        [&] { return Member->WriteMemberCard(cardNo, text1, text2, text3, channel); });
  }
  // Set before the outcome is examined, so a failed write also names the card. The number is the
  // one from the request, not one reported by the device.
  response.CardNo = cardNo;
  if (succeeded) {
    response.ResultCode = kResultSuccess;
    response.ResultMessage = "写卡成功";
    Log("写卡成功,卡号为:" + cardNo);
  } else {
    response.ResultCode = kResultFailure;
    response.ResultMessage = "写卡失败";
    Log("写卡失败,卡号为:" + cardNo);
  }
}

void ReadMemberCard(const TXmlNode& root, member::TResponse& response) {
  const std::string flagText = RequiredValue(root, 1, "ReadMemberCard");
  // Any whole number passes this check, but the call below turns only 1 into true: "1" and "01"
  // do, "0" and "2" do not. A text such as "yes" throws before the device is asked.
  const std::optional<std::int32_t> flag = ReadWholeNumber(flagText);
  if (!flag)
    throw TRequestError("ReadMemberCard flag \"" + flagText + "\" is not a whole number");
  const int channel = ChannelAt(root, 2);

  // The device fills these locals rather than the response, and they are copied over only after
  // success.
  std::string cardNo, password, expireDate, guestName, score;
  bool succeeded = false;
  if (Member != nullptr) {
    succeeded = WithDeviceLock([&] {
      return Member->ReadMemberCard(*flag == 1, cardNo, password, expireDate, guestName, score,
                                    channel);
    });
  }
  if (succeeded) {
    response.ResultCode = kResultSuccess;
    response.ResultMessage = "读卡成功";
    response.CardNo = cardNo;
    response.Password = password;
    response.ExpireDate = expireDate;
    response.GuestName = guestName;
    response.Score = score;
    Log("读卡成功，卡号为：" + cardNo);
  } else {
    // Whatever the device left in its outputs stays out of the reply.
    response.ResultCode = kResultFailure;
    response.ResultMessage = "读卡失败";
    Log("读卡失败");
  }
}

void PrintMemberCard(const TXmlNode& root, member::TResponse& response) {
  constexpr std::string_view type = "PrintMemberCard";
  RequiredValue(root, 0, type);
  const std::string cardNo = RequiredValue(root, 1, type);
  const std::string text = RequiredValue(root, 2, type);

  bool succeeded = false;
  if (Member != nullptr)
    succeeded = WithDeviceLock([&] { return Member->PrintMemberCard(cardNo, text); });
  // The card number is not echoed in a print reply.
  if (succeeded) {
    response.ResultCode = kResultSuccess;
    response.ResultMessage = "打印卡成功";
    Log("打印卡成功");
  } else {
    response.ResultCode = kResultFailure;
    response.ResultMessage = "打印卡失败";
    Log("打印卡失败");
  }
}

}  // namespace

void TMemberMessageHandler::HandleRequest(TConnection& connection, const std::string& request) {
  LogReceivedRequest(request);
  // A fresh record for each request, so one card's password or name cannot carry over into the
  // reply for another.
  member::TResponse response;
  TXmlDocument document;
  LoadRequest(document, request);
  const TXmlNode root = document.Root();
  const std::string type = ReadOperationType(root);

  // The comparison is exact, letter case included: "writemembercard" matches no branch and ends
  // without a reply.
  if (type == "WriteMemberCard")
    WriteMemberCard(root, response);
  else if (type == "ReadMemberCard")
    ReadMemberCard(root, response);
  else if (type == "PrintMemberCard")
    PrintMemberCard(root, response);
  else
    return;  // no operation: nothing is called, logged or written

  // The reply is not logged: it may carry a card's password.
  WriteReply(connection, member::ResponseToXml(response), TReplyFailure::Ignored);
}
