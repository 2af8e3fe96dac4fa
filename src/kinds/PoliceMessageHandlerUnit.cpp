/*
 * Answers each police request with the guest record the police device gives at that moment.
 * HandleRequest logs the request text without parsing it, CurrentGuestXml fetches the record under
 * the device lock, and GuestToXml renders it, adding a fixed document type and a salutation
 * derived from the gender.
 */
#include "kinds/PoliceMessageHandlerUnit.h"

#include <cstdint>
#include <stdexcept>

#include "config/LogFileUnit.h"
#include "encoder/DeviceLock.h"
#include "messages/OperationHandler.h"
#include "messages/Replies.h"
#include "messages/Requests.h"

namespace {

// The identity document type of every guest: the resident identity card.
constexpr std::string_view kIdCardTypeID = "11";

std::string SalutationID(const std::string& genderID) {
  const std::optional<std::int32_t> gender = ReadWholeNumber(genderID);
  if (!gender)
    throw std::invalid_argument("GenderID \"" + genderID + "\" is not a whole number");
  // Widened before the addition so that the largest 32-bit gender cannot overflow. A GenderID of
  // "1" gives "2".
  return std::to_string(std::int64_t{*gender} + 1);
}

}  // namespace

std::string GuestToXml(const TGuest& guest) {
  // The string returned by SalutationID is a temporary that the element merely views. It lives
  // until the end of this full expression, by which time ElementsXml has copied it.
  return ElementsXml("Guest", {{"RoomNo", guest.RoomNo},
                               {"EnterTime", guest.EnterTime},
                               {"IdCardTypeID", kIdCardTypeID},
                               {"IdCardNo", guest.IdCardNo},
                               {"Name", guest.Name},
                               {"Nationality", guest.Nationality},
                               {"GenderID", guest.GenderID},
                               {"SalutationID", SalutationID(guest.GenderID)},
                               {"CountryCode", guest.CountryCode},
                               {"ProvinceCode", guest.ProvinceCode},
                               {"Address", guest.Address},
                               {"Birthday", guest.Birthday}});
}

std::optional<std::string> CurrentGuestXml() {
  if (Police == nullptr)
    return std::nullopt;
  std::optional<std::string> xml;
  // Only finished text leaves the lock; the pointer from GetGuest is not used after the lambda
  // ends.
  WithDeviceLock([&] {
    if (const TGuest* guest = Police->GetGuest())
      xml = GuestToXml(*guest);
    return xml.has_value();
  });
  return xml;
}

void TPoliceMessageHandler::HandleRequest(TConnection& connection, const std::string& request) {
  LogReceivedRequest(request);
  const std::optional<std::string> guest = CurrentGuestXml();
  const std::string reply = "<PoliceResponse>" + guest.value_or("") + "</PoliceResponse>";
  Log("返回结果: \r\n" + reply);
  WriteReply(connection, reply, TReplyFailure::Ignored);
}
