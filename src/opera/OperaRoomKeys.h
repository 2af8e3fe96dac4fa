#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/OperaOptionUnit.h"
#include "keys/KeyService.h"
#include "platform/TimeZone.h"

// The body OPERA Cloud posts for a key action (roomKeysOutbound) and the body it is
// answered with (roomKeysOutboundDetails), to and from the key operations.

// An error of the call itself, answered with its status and an exceptionDetailType body.
struct TOperaCallError {
  int Status = 400;
  std::string Title;
  std::string Detail;
};

// A roomKeysOutbound body as read: what the answer echoes, and the key request, or the
// answer a request the lock cannot carry out gets at once.
struct TRoomKeysOutbound {
  std::string KeyType;
  std::string EncoderId;
  std::string EncoderTerminal;
  std::string RoomId;
  std::string RoomKeyType;
  std::string KeyUserType;
  // The list as it came (JSON text); empty when the body had none.
  std::string ReservationIdList;
  std::optional<TZonedTime> ValidityStart;
  std::optional<TZonedTime> ValidityEnd;
  // Nothing when `Refusal` answers the body.
  std::optional<TKeyRequest> Request;
  TKeyAnswer Refusal;
};

// Reads `body`; a body that is not the contract's (no JSON object, a required property
// missing, a value of the wrong type, length or kind, a date-time without an offset) is
// the call's error, status 400. keyType New and Lost become a new card, Duplicate and
// ReEncode a copy, Read and Remove a read and an erase; OneShot, ModifyStay, RoomMove,
// keys other than HardKey, more than one key, and additional rooms or access areas
// (unless `extra` ignores them) are refused (UR), as is a card without its room or its
// departure.
std::variant<TRoomKeysOutbound, TOperaCallError> ReadRoomKeysOutbound(std::string_view body,
                                                                      const TTimeZone& hotel,
                                                                      TOperaExtraAccess extra);

// The roomKeysOutboundDetails body: `answer` to `request`, created at `now` (the hotel's
// wall clock). The validity is the card's where the answer has one, else the request's,
// else `now`; NG (unknown room or card) is answered UR, OPERA knowing no other code.
std::string WriteRoomKeysOutboundDetails(const TRoomKeysOutbound& request, const TKeyAnswer& answer,
                                         const TTimeZone& hotel, DateTime now);

// The exceptionDetailType body of `error`.
std::string WriteOperaCallError(const TOperaCallError& error);
