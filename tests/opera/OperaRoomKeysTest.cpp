/*
 * Checks how a room key call's JSON body is read and how its answers are written. Reading has
 * three outcomes: a TOperaCallError when the body breaks the contract, a TRoomKeysOutbound holding
 * just a Refusal when the lock cannot do what is asked, and one holding a Request for the key
 * operations otherwise. Body gives an accepted call, With patches it and Read parses it in the
 * hotel's zone. The last test passes such results on to WriteRoomKeysOutboundDetails, together
 * with a card or without one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "opera/OperaDateTime.h"
#include "opera/OperaRoomKeys.h"

namespace {

using json = nlohmann::json;

// The cases name UTC times; the machine's zone would make the wall clock depend on
// where the test runs, so on Windows (machine zone only) the hotel keeps UTC through
// its offsets being compared, not its wall clock.
const TTimeZone& Hotel() {
#ifndef _WIN32
  static const TTimeZone hotel("Europe/Berlin");
#else
  static const TTimeZone hotel;
#endif
  return hotel;
}

// Gives a new object on each call, so a test may change its own freely. Fields such as
// guestShareFlag, additionalRooms and cardSerialNumber are left out, and the body is still
// accepted: they are optional.
json Body() {
  return {{"keyType", "New"},
          {"encoderTerminal", "FD-PC-01"},
          {"encoderId", "1"},
          {"roomId", "1012"},
          {"noOfKeys", 1},
          {"reservationIdList", json::array({{{"id", "445566"}, {"type", "Confirmation"}},
                                             {{"id", "112233"}, {"type", "Reservation"}}})},
          {"keyValidityStart", "2024-05-01T12:00:00Z"},
          {"keyValidityEnd", "2024-05-03T10:00:00Z"},
          {"roomKeyType", "HardKey"},
          {"keyUserType", "Guest"},
          {"keyRequestTime", "2024-05-01T11:59:00Z"}};
}

// Serializes a json value, so what arrives is well-formed. Texts that are not JSON have to go to
// ReadRoomKeysOutbound directly.
std::variant<TRoomKeysOutbound, TOperaCallError> Read(
    const json& body, TOperaExtraAccess extra = TOperaExtraAccess::Refuse) {
  return ReadRoomKeysOutbound(body.dump(), Hotel(), extra);
}

// Applies a JSON merge patch: a null removes the field instead of sending null, an array replaces
// the old one whole, and other values are set as given. So {"roomId", nullptr} tests a missing
// room, and {"roomId", ""} an empty one.
json With(json body, const json& patch) {
  body.merge_patch(patch);
  return body;
}

TEST(OperaRoomKeys, KeyTypesBecomeTheKeyOperations) {
  // Six key types become four kinds: a lost key is replaced by a new one, and ReEncode is handled
  // like Duplicate.
  const struct {
    const char* keyType;
    TKeyKind kind;
  } cases[] = {
      {"New", TKeyKind::New},
      {"Lost", TKeyKind::New},
      {"Duplicate", TKeyKind::Duplicate},
      {"ReEncode", TKeyKind::Duplicate},
      {"Read", TKeyKind::Read},
      {"Remove", TKeyKind::Remove},
  };
  for (const auto& c : cases) {
    const auto read = Read(With(Body(), {{"keyType", c.keyType}}));
    // Checked first because std::get throws when the variant holds the other type.
    ASSERT_TRUE(std::holds_alternative<TRoomKeysOutbound>(read)) << c.keyType;
    const TRoomKeysOutbound& keys = std::get<TRoomKeysOutbound>(read);
    // An empty Request comes with a Refusal, whose text then tells in the failure message why.
    ASSERT_TRUE(keys.Request) << c.keyType << ": " << keys.Refusal.Text;
    EXPECT_EQ(keys.Request->Kind, c.kind) << c.keyType;
    EXPECT_EQ(keys.Request->KeyCoder, "1");
    EXPECT_EQ(keys.Request->RoomNumber, "1012");
    // The entry of type Reservation, not the first one.
    EXPECT_EQ(keys.Request->Reservation, "112233");
    ASSERT_TRUE(keys.Request->Arrival && keys.Request->Departure);
#ifndef _WIN32
    // Noon UTC is 14:00 in Berlin's summer, and 10:00 UTC is 12:00. On Windows the result depends
    // on the machine's zone, so just the presence of both times is checked there.
    EXPECT_EQ(FormatDateTime(*keys.Request->Arrival), "2024-05-01 14:00:00");
    EXPECT_EQ(FormatDateTime(*keys.Request->Departure), "2024-05-03 12:00:00");
#endif
  }
  // A read needs no room; only the first id when none is of type Reservation.
  const auto read = Read(With(Body(), {{"keyType", "Read"},
                                       {"roomId", nullptr},
                                       {"reservationIdList", json::array({{{"id", "9"}}})}}));
  ASSERT_TRUE(std::get<TRoomKeysOutbound>(read).Request);
  // This entry has no type at all, which the contract allows.
  EXPECT_EQ(std::get<TRoomKeysOutbound>(read).Request->Reservation, "9");
}

TEST(OperaRoomKeys, WhatTheLockCannotDoIsAnsweredUrAtOnce) {
  // json turns a brace list into an object when its elements are all pairs led by a string, and
  // into an array otherwise. So {"1013"} is an array of one room, and the keyOptions value is an
  // array holding one object. An empty roomId counts as missing, and Remove needs a room although
  // Read does not.
  const struct {
    json patch;
    const char* text;
  } cases[] = {
      {{{"keyType", "OneShot"}}, "门锁系统不能制作一次性卡"},
      {{{"keyType", "ModifyStay"}}, "脱机门锁不能修改已发的卡,请重新发卡"},
      {{{"keyType", "RoomMove"}}, "脱机门锁不能修改已发的卡,请重新发卡"},
      {{{"roomKeyType", "MobileKey"}}, "门锁系统只能制作房卡, 不能制作MobileKey"},
      {{{"roomKeyType", "PinCode"}}, "门锁系统只能制作房卡, 不能制作PinCode"},
      {{{"roomKeyType", "KeyPayload"}}, "门锁系统只能制作房卡, 不能制作KeyPayload"},
      {{{"noOfKeys", 2}}, "每次只能制作一张卡, 不能制作2张"},
      {{{"additionalRooms", {"1013"}}}, "门锁系统不能在一张卡上写入附加房间或区域"},
      {{{"keyOptions", {{{"keyOptionsCode", "POOL"}}}}},
       "门锁系统不能在一张卡上写入附加房间或区域"},
      {{{"keyValidityEnd", nullptr}}, "缺少字段keyValidityEnd"},
      {{{"roomId", nullptr}}, "缺少字段roomId"},
      {{{"keyType", "Remove"}, {"roomId", ""}}, "缺少字段roomId"},
  };
  for (const auto& c : cases) {
    const auto read = Read(With(Body(), c.patch));
    ASSERT_TRUE(std::holds_alternative<TRoomKeysOutbound>(read)) << c.patch;
    const TRoomKeysOutbound& keys = std::get<TRoomKeysOutbound>(read);
    // These bodies keep to the contract, so they are still read as a call that can be answered;
    // just the Request is absent.
    EXPECT_FALSE(keys.Request) << c.patch;
    EXPECT_EQ(keys.Refusal.Status, "UR") << c.patch;
    EXPECT_EQ(keys.Refusal.Text, c.text) << c.patch;
  }
  // Empty lists ask for nothing more, and a setting may ignore extra doors.
  EXPECT_TRUE(std::get<TRoomKeysOutbound>(Read(With(Body(), {{"additionalRooms", json::array()},
                                                             {"keyOptions", json::array()}})))
                  .Request);
  // The same patch is refused in the table above; the last argument makes the difference.
  EXPECT_TRUE(std::get<TRoomKeysOutbound>(
                  Read(With(Body(), {{"additionalRooms", {"1013"}}}), TOperaExtraAccess::Ignore))
                  .Request);
}

TEST(OperaRoomKeys, ABodyNotTheContractsIsTheCallsError400) {
  json missing = Body();
  missing.erase("keyUserType");
  // The bodies are raw text because some are not JSON. Lengths are one past their limit, 81 for 80
  // and 21 for 20. The twenty nested brackets are valid JSON and fail by their depth alone. An
  // empty encoderId is a call error, unlike an empty roomId, which gets UR. In the same way a
  // validity end without an offset is a call error, while a missing one gets UR.
  const struct {
    std::string body;
    const char* detail;
  } cases[] = {
      {"", "the body is not JSON"},
      {"{\"keyType\":", "the body is not JSON"},
      {"[1]", "the body is not a JSON object"},
      {std::string(20, '[') + std::string(20, ']'),
       "the body is not JSON, or nested deeper than 8 levels"},
      {missing.dump(), "keyUserType is required"},
      {With(Body(), {{"keyType", "Copy"}}).dump(),
       "keyType is not one of the contract's values: \"Copy\""},
      {With(Body(), {{"keyUserType", "Staff"}}).dump(), "keyUserType is not one of"},
      {With(Body(), {{"encoderId", ""}}).dump(), "encoderId has 0 characters, not 1 to 2000"},
      {With(Body(), {{"encoderTerminal", 7}}).dump(), "encoderTerminal is not a string"},
      {With(Body(), {{"noOfKeys", "1"}}).dump(), "noOfKeys is not an integer"},
      {With(Body(), {{"guestShareFlag", "yes"}}).dump(), "guestShareFlag is not true or false"},
      {With(Body(), {{"keyValidityEnd", "2024-05-03T12:00:00"}}).dump(),
       "keyValidityEnd is not an RFC 3339 date-time with an offset: \"2024-05-03T12:00:00\""},
      {With(Body(), {{"keyRequestTime", "now"}}).dump(), "keyRequestTime is not an RFC 3339"},
      {With(Body(), {{"reservationIdList", {{{"id", std::string(81, '9')}}}}}).dump(),
       "reservationIdList[0].id has 81 characters, not 0 to 80"},
      {With(Body(), {{"reservationIdList", {"112233"}}}).dump(),
       "reservationIdList[0] is not an object"},
      {With(Body(), {{"additionalRooms", {std::string(21, '1')}}}).dump(),
       "additionalRooms[0] is not a room of at most 20 characters"},
      {With(Body(), {{"keyTrack", {{"keyTrack1", std::string(81, 'x')}}}}).dump(),
       "keyTrack.keyTrack1 has 81 characters"},
      {With(Body(), {{"cardSerialNumber", std::string(81, '0')}}).dump(),
       "cardSerialNumber has 81 characters"},
  };
  for (const auto& c : cases) {
    const auto read = ReadRoomKeysOutbound(c.body, Hotel(), TOperaExtraAccess::Refuse);
    ASSERT_TRUE(std::holds_alternative<TOperaCallError>(read)) << c.body;
    const TOperaCallError& error = std::get<TOperaCallError>(read);
    EXPECT_EQ(error.Status, 400);
    // Compares the beginning only, as some rows hold just the first part of the message. The two
    // broken JSON texts would therefore also match the longer message about nesting.
    EXPECT_EQ(error.Detail.rfind(c.detail, 0), 0u) << c.body << "\n  gave: " << error.Detail;
    // Parsing the written error proves that quotes taken from the caller's value, as in "Copy",
    // are escaped properly.
    const json written = json::parse(WriteOperaCallError(error));
    EXPECT_EQ(written["status"], 400);
    EXPECT_EQ(written["detail"], error.Detail);
    EXPECT_TRUE(written["type"].is_string() && written["title"].is_string());
  }
  // Characters, not bytes: 80 Chinese characters are an id the contract allows.
  std::string id;
  // Each of these characters takes three bytes in UTF-8, so the id has 240 bytes but 80
  // characters, just at the limit.
  for (int i = 0; i < 80; ++i)
    id += "房";
  EXPECT_TRUE(std::holds_alternative<TRoomKeysOutbound>(
      Read(With(Body(), {{"reservationIdList", {{{"id", id}}}}}))));
}

TEST(OperaRoomKeys, TheAnswerEchoesTheRequestAndCarriesTheCard) {
  // Passed in rather than read from the clock, so that keyCreationTime can be compared exactly.
  const DateTime now = *MakeDateTime(2024, 5, 1, 14, 1, 5);
  const TRoomKeysOutbound issue = std::get<TRoomKeysOutbound>(Read(Body()));
  TKeyCard cut;
  cut.CardNo = 17;
  cut.RoomNumber = "1012";
  // Five minutes before the start asked for in Berlin time, so the check of keyValidityStart can
  // tell the card's validity from the request's.
  cut.Start = *MakeDateTime(2024, 5, 1, 13, 55);
  cut.End = *MakeDateTime(2024, 5, 3, 12, 0);
  const json ok =
      json::parse(WriteRoomKeysOutboundDetails(issue, {"OK", "发卡成功", cut}, Hotel(), now));
  EXPECT_EQ(ok["responseCode"], "OK");
  EXPECT_EQ(ok["responseText"], "发卡成功");
  EXPECT_EQ(ok["encoderId"], "1");
  EXPECT_EQ(ok["encoderTerminal"], "FD-PC-01");
  EXPECT_EQ(ok["roomId"], "1012");
  // The list comes back whole, with its order and the Confirmation entry, although the key request
  // took just one id from it.
  EXPECT_EQ(ok["reservationIdList"], Body()["reservationIdList"]);
  EXPECT_EQ(ok["roomKeyType"], "HardKey");
  EXPECT_EQ(ok["keyUserType"], "Guest");
  EXPECT_EQ(ok["noOfKeys"], 1);
  EXPECT_EQ(ok["keyValidityStart"], FormatOperaDateTime(*cut.Start, Hotel()));
  EXPECT_EQ(ok["keyValidityEnd"], FormatOperaDateTime(*cut.End, Hotel()));
  EXPECT_EQ(ok["keyCreationTime"], FormatOperaDateTime(now, Hotel()));
#ifndef _WIN32
  EXPECT_EQ(ok["keyValidityStart"], "2024-05-01T13:55:00+02:00");
#endif

  // A read answers with the card's room, reservation and validity.
  const TRoomKeysOutbound read = std::get<TRoomKeysOutbound>(Read(
      With(Body(), {{"keyType", "Read"}, {"roomId", nullptr}, {"reservationIdList", nullptr}})));
  // Keeps the number and validity of `cut`. The request named no room and no reservation, so both
  // values in the answer must come from this card.
  TKeyCard card = cut;
  card.RoomNumber = "0815";
  card.Reservation = "778899";
  const json readAnswer = json::parse(
      WriteRoomKeysOutboundDetails(read, {"OK", "读卡成功, 卡号17", card}, Hotel(), now));
  EXPECT_EQ(readAnswer["roomId"], "0815");
  // The card holds a bare id; the answer wraps it in a list of one and gives it the type
  // Reservation.
  EXPECT_EQ(readAnswer["reservationIdList"],
            json::array({{{"id", "778899"}, {"type", "Reservation"}}}));
  // Reading makes no card, so no count is given.
  EXPECT_FALSE(readAnswer.contains("noOfKeys"));

  // No card: the request's validity; NG is UR to OPERA.
  const json notFound =
      json::parse(WriteRoomKeysOutboundDetails(issue, {"NG", "房间号未知1012", {}}, Hotel(), now));
  EXPECT_EQ(notFound["responseCode"], "UR");
  EXPECT_EQ(notFound["responseText"], "房间号未知1012");
  // There is no card to take the validity from, so the end of the request is used: 10:00 UTC on 3
  // May, written with the hotel's offset.
  EXPECT_EQ(notFound["keyValidityEnd"], FormatOperaDateTime(issue.ValidityEnd->Local, Hotel()));
  EXPECT_FALSE(notFound.contains("noOfKeys"));
  // Without any validity: the creation time; without a room: an empty one, as the
  // answer must have both.
  const TRoomKeysOutbound bare =
      std::get<TRoomKeysOutbound>(Read(With(Body(), {{"keyType", "Read"},
                                                     {"roomId", nullptr},
                                                     {"keyValidityStart", nullptr},
                                                     {"keyValidityEnd", nullptr},
                                                     {"reservationIdList", nullptr}})));
  const json busy =
      json::parse(WriteRoomKeysOutboundDetails(bare, {"BY", "发卡器忙", {}}, Hotel(), now));
  // BY passes through as it is, whereas NG above became UR.
  EXPECT_EQ(busy["responseCode"], "BY");
  EXPECT_EQ(busy["roomId"], "");
  EXPECT_EQ(busy["keyValidityStart"], FormatOperaDateTime(now, Hotel()));
  EXPECT_EQ(busy["keyValidityEnd"], FormatOperaDateTime(now, Hotel()));
  // Left out entirely rather than sent as an empty list, unlike roomId.
  EXPECT_FALSE(busy.contains("reservationIdList"));
}

}  // namespace
