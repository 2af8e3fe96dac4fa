#pragma once

#include <optional>
#include <string>

#include "kinds/BasePoliceUnit.h"
#include "messages/OperationHandler.h"

// The guest's XML text: a Guest element holding RoomNo, EnterTime, IdCardTypeID
// (always "11"), IdCardNo, Name, Nationality, GenderID, SalutationID (GenderID plus
// one), CountryCode, ProvinceCode, Address and Birthday, with no white space between
// tags and every value escaped. Throws std::invalid_argument when GenderID is not a
// whole number.
std::string GuestToXml(const TGuest& guest);

// Asks the police device for its current guest record and turns it into XML, holding
// DeviceLock from the question until the record has been read. std::nullopt when
// there is no police device or no guest record. Errors of the device and of
// GuestToXml are passed on.
std::optional<std::string> CurrentGuestXml();

// Serves one police request: whatever the request says, answers with the current
// guest record in a PoliceResponse element ("<PoliceResponse></PoliceResponse>" when
// there is none). The request and the reply are logged. A GenderID that is no whole
// number, or a device that throws, ends the handling with that error and no reply.
class TPoliceMessageHandler : public TKindMessageHandler {
 public:
  using TKindMessageHandler::TKindMessageHandler;

  void HandleRequest(TConnection& connection, const std::string& request) override;
};
