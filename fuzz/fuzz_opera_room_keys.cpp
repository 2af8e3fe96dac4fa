// A body posted to the OPERA Cloud endpoint. Nothing may crash; a body is either the
// call's error (400 with a detail) or read, and then either a key request or an answer
// at once (UR), never both; the answer written for it is JSON with every property the
// contract requires, a response code of the contract's, and date-times that read back
// as the hotel's wall clock.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "FuzzSupport.h"
#include "opera/OperaDateTime.h"
#include "opera/OperaRoomKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const TTimeZone hotel;
  const auto read = ReadRoomKeysOutbound(body, hotel, TOperaExtraAccess::Refuse);
  if (const auto* error = std::get_if<TOperaCallError>(&read)) {
    if (error->Status != 400 || error->Detail.empty())
      FuzzFailure("a body not the contract's is not a 400 with a detail", body);
    if (!nlohmann::json::accept(WriteOperaCallError(*error)))
      FuzzFailure("the error's body is not JSON", body);
    return 0;
  }
  const TRoomKeysOutbound& keys = std::get<TRoomKeysOutbound>(read);
  if (keys.Request.has_value() == !keys.Refusal.Status.empty())
    FuzzFailure("a body is both a key request and refused, or neither", body);
  if (!keys.Request && keys.Refusal.Status != "UR")
    FuzzFailure("a refusal is not UR", body);
  const TKeyAnswer answer =
      keys.Request
          ? TKeyAnswer{"OK", "",
                       TKeyCard{1, "101", "", "", keys.Request->Arrival, keys.Request->Departure}}
          : keys.Refusal;
  const nlohmann::json details = nlohmann::json::parse(
      WriteRoomKeysOutboundDetails(keys, answer, hotel, *MakeDateTime(2024, 5, 1, 12)), nullptr,
      false);
  if (!details.is_object())
    FuzzFailure("the answer is not a JSON object", body);
  for (const char* name : {"roomId", "responseCode", "encoderTerminal", "roomKeyType",
                           "keyUserType", "keyValidityStart", "keyValidityEnd", "keyCreationTime"})
    if (!details.contains(name) || !details[name].is_string())
      FuzzFailure("the answer lacks a property the contract requires", body);
  const std::string code = details["responseCode"];
  if (code != "OK" && code != "UR")
    FuzzFailure("the answer's code is not the one given", body);
  for (const char* name : {"keyValidityStart", "keyValidityEnd", "keyCreationTime"})
    if (!ParseOperaDateTime(details[name].get<std::string>(), hotel))
      FuzzFailure("a date-time of the answer does not read back", body);
  return 0;
}
