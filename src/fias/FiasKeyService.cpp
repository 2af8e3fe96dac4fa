/*
 * Translates the link's key requests into TKeyRequest and the resulting TKeyAnswer back into
 * records. Submit checks a request step by step and answers a refusal itself; what passes goes to
 * keys_, whose callback builds the record through the free FiasAnswer functions. Text for the key
 * operations is converted from the link's code page, while echoed fields are copied from the
 * request as raw bytes.
 */
#include "fias/FiasKeyService.h"

#include <optional>
#include <utility>
#include <vector>

#include "config/LogFileUnit.h"
#include "fias/FiasRecords.h"

namespace {

// A missing field and an empty one look the same here; where the difference matters, the code
// calls record.Field directly.
std::string Field(const TFiasRecord& record, std::string_view id) {
  return record.Field(id).value_or("");
}

}  // namespace

TFiasRecord FiasAnswer(const TFiasRecord& request, std::string_view status,
                       std::string_view clearText, TFiasCodePage codePage) {
  TFiasRecord answer;
  answer.Id = request.Id == fias_id::KeyRead ? fias_id::KeyRead : fias_id::KeyAnswer;
  answer.Fields = {{"AS", std::string(status)},
                   {"CT", FiasFieldData(FiasClearText(clearText), codePage)},
                   {"KC", Field(request, "KC")},
                   {"WS", Field(request, "WS")}};
  // Tested for presence, not content, so an empty G# is echoed too.
  if (const std::optional<std::string> reservation = request.Field("G#"))
    answer.Fields.emplace_back("G#", *reservation);
  // Only the fields of the link control record are taken over, for the date and time; its ID is
  // not used.
  const TFiasRecord stamp = FiasLinkControl(answer.Id, Now());
  answer.Fields.insert(answer.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
  // A KZ always says which room, also when it names none.
  if (answer.Id == fias_id::KeyRead)
    answer.Fields.emplace_back("RN", "");
  return answer;
}

TFiasRecord FiasAnswer(const TFiasRecord& request, const TKeyAnswer& answer,
                       TFiasCodePage codePage) {
  TFiasRecord record = FiasAnswer(request, answer.Status, answer.Text, codePage);
  // Refusals, failures and answers without a card keep the plain form, in which a KZ has an empty
  // RN.
  if (request.Id != fias_id::KeyRead || answer.Status != key_status::Ok || !answer.Card)
    return record;
  // The card's reservation and room, not what the request may have named.
  const TKeyCard& card = *answer.Card;
  // The other overload has already added the echoed G# and an empty RN. Field returns the first
  // match, so leaving them in would hide the card's values appended below.
  std::erase_if(record.Fields,
                [](const auto& field) { return field.first == "G#" || field.first == "RN"; });
  if (!card.Reservation.empty())
    record.Fields.emplace_back("G#", FiasFieldData(card.Reservation, codePage));
  record.Fields.emplace_back("RN", FiasFieldData(card.RoomNumber, codePage));
  record.Fields.emplace_back("GN", FiasFieldData(FiasClearText(card.GuestName), codePage));
  if (card.End) {
    record.Fields.emplace_back("GD", FormatFiasDate(*card.End));
    record.Fields.emplace_back("DT", FormatFiasClock(*card.End));
  }
  return record;
}

// The members are initialised in the order they are declared: own_ must exist before keys_ binds
// to it, and codePage_ is read through keys_ because option has been moved away by then.
TFiasKeyService::TFiasKeyService(std::vector<TFiasEncoder> encoders, TFiasOption option)
    : own_(std::make_unique<TKeyService>(std::move(encoders), std::move(option))),
      keys_(*own_),
      codePage_(keys_.Option().CodePage) {}

// own_ stays null here, so destroying this object leaves the shared key operations alone.
TFiasKeyService::TFiasKeyService(TKeyService& keys)
    : keys_(keys), codePage_(keys.Option().CodePage) {}

bool TFiasKeyService::Stop(std::chrono::milliseconds wait) {
  return keys_.Stop(wait);
}

bool TFiasKeyService::Ended() {
  return keys_.Ended();
}

bool TFiasKeyService::IsKeyRequest(std::string_view id) {
  return id == fias_id::KeyRequest || id == fias_id::KeyDelete || id == fias_id::KeyRead ||
         id == fias_id::KeyChange;
}

std::string TFiasKeyService::Text(const TFiasRecord& request, std::string_view id) const {
  return FromFiasCodePage(Field(request, id), codePage_);
}

TFiasRecord TFiasKeyService::Answer(const TFiasRecord& request, std::string_view status,
                                    std::string_view clearText) const {
  return FiasAnswer(request, status, clearText, codePage_);
}

// Every refusal returns at once, so a request is either refused or handed to keys_, not both. The
// refuse lambda uses answer by reference and must not be called after answer is moved into the
// callback at the end.
void TFiasKeyService::Submit(const TFiasRecord& request, TAnswer answer) {
  const auto refuse = [&](std::string_view status, std::string_view text) {
    answer(Answer(request, status, text));
  };
  // The pairing fields come first: without them the PMS cannot tell whose answer it is.
  for (const char* id : {"KC", "WS"})
    if (!request.Field(id))
      return refuse(fias_status::Unprocessable, std::string("缺少字段") + id);
  // Broken characters are only logged; the request still goes on.
  for (const auto& [id, data] : request.Fields)
    if (HasBrokenCharacter(data, codePage_))
      Log("FIAS字段" + id + "含有不完整的字符: " + FiasLogText(data, codePage_));
  if (request.Id == fias_id::KeyChange)
    return refuse(fias_status::Unprocessable, "脱机门锁不能修改已发的卡,请重新发卡");

  TKeyRequest key;
  key.KeyCoder = Text(request, "KC");
  key.RoomNumber = Text(request, "RN");
  key.Reservation = Text(request, "G#");
  key.GuestName = Text(request, "GN");
  if (request.Id == fias_id::KeyRead)
    key.Kind = TKeyKind::Read;
  if (request.Id == fias_id::KeyDelete) {
    key.Kind = TKeyKind::Remove;
    // With the Acknowledge setting a deletion may come without a room; with the others an empty RN
    // is refused just like a missing one.
    if (keys_.Option().KeyDelete != TFiasKeyDelete::Acknowledge && Field(request, "RN").empty())
      return refuse(fias_status::Unprocessable, "缺少字段RN");
  }
  if (request.Id == fias_id::KeyRequest) {
    for (const char* id : {"KT", "RN", "GD"})
      if (Field(request, id).empty())
        return refuse(fias_status::Unprocessable, std::string("缺少字段") + id);
    const std::string type = Text(request, "KT");
    if (type == "O")
      return refuse(fias_status::Unprocessable, "门锁系统不能制作一次性卡");
    if (type != "N" && type != "D")
      return refuse(fias_status::Unprocessable, "未知的卡类型" + type);
    key.Kind = type == "D" ? TKeyKind::Duplicate : TKeyKind::New;
    // A missing K# counts as one card. The comparison is on the text, so "01" or an empty field is
    // refused as well.
    if (const std::optional<std::string> count = request.Field("K#"); count && *count != "1")
      return refuse(fias_status::Unprocessable,
                    "每次只能制作一张卡, 不能制作" + FromFiasCodePage(*count, codePage_) + "张");
    const std::optional<DateTime> departure = ParseFiasDate(Field(request, "GD"));
    if (!departure)
      return refuse(fias_status::Unprocessable, "离店日期无效" + Text(request, "GD"));
    // An empty GA is treated as absent and leaves Arrival unset, but one that is filled and
    // unreadable refuses the request.
    if (const std::optional<std::string> arrival = request.Field("GA");
        arrival && !arrival->empty()) {
      key.Arrival = ParseFiasDate(*arrival);
      if (!key.Arrival)
        return refuse(fias_status::Unprocessable, "到店日期无效" + Text(request, "GA"));
    }
    std::optional<std::pair<int, int>> clock;
    if (const std::optional<std::string> time = request.Field("DT"); time && !time->empty()) {
      clock = ParseFiasClock(*time);
      if (!clock)
        return refuse(fias_status::Unprocessable, "离店时间无效" + Text(request, "DT"));
    }
    // The request's own time wins; without a DT, or with an empty one, the configured departure
    // time applies.
    const std::pair<int, int> at =
        clock.value_or(std::pair{keys_.Option().DepartureHour, keys_.Option().DepartureMinute});
    // The clock is added as minutes to the parsed date: 14:30 gives 14 * 60 + 30 = 870.
    key.Departure = IncMinute(*departure, at.first * 60LL + at.second);
  }
  // The answer may come after this object is gone (a call that outlived the stop).
  keys_.Submit(std::move(key),
               [request, codePage = codePage_, answer = std::move(answer)](const TKeyAnswer& done) {
                 // The record is built from the captured request rather than from key, whose texts
                 // were converted, so the echoed bytes match what was received.
                 answer(FiasAnswer(request, done, codePage));
               });
}
