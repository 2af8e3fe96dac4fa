/*
 * Turns the JSON body of a key call into a checked key request, and a key answer back into JSON. A
 * body is read twice: a first pass only checks syntax and nesting, then the parsed tree goes
 * through Read, which checks each property with TProperties. A body that breaks the contract is
 * thrown as TNotTheContracts and becomes a 400, while a valid one that the locks cannot carry out
 * yields a Refusal and no Request. The writer combines fields echoed from the request with what
 * the answer and its card tell.
 */
#include "opera/OperaRoomKeys.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "opera/OperaDateTime.h"
#include "platform/AsciiText.h"

using json = nlohmann::json;

namespace {

// The deepest the contract's bodies nest (an object in a list in the body is 3).
constexpr std::size_t kMaxDepth = 8;

// A body that is not the contract's: the detail of the 400.
struct TNotTheContracts {
  std::string Detail;
};

// Counts the nesting while the body is read, and stops a body nested deeper than any
// of the contract's before it is built.
class TDepthCheck : public json::json_sax_t {
 public:
  // The values themselves do not matter in this pass: returning true just lets the parser go on.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Returning false ends the parse. With a limit of 8, the eighth open level passes and the ninth
  // stops it.
  bool start_object(std::size_t) override { return ++depth_ <= kMaxDepth; }
  bool key(string_t&) override { return true; }
  // The level is given back on closing, so depth_ counts the open levels and not all the objects:
  // a long list of flat objects stays at depth 3.
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxDepth; }
  bool end_array() override { return --depth_, true; }
  // A syntax error ends the parse with the same false as too deep a nesting, which is why the 400
  // names both causes.
  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    return false;
  }

 private:
  std::size_t depth_ = 0;
};

// Characters as JSON Schema counts them: code points of the UTF-8 text.
std::size_t CodePoints(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a character and are not counted. "é" is the bytes C3 A9:
  // C3 counts and A9 does not, so its length is 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Reads one object's properties as the contract types them.
class TProperties {
 public:
  TProperties(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The pointer leads into the body's tree. A property that is present with the value null is
  // found, and the typed readers below then refuse it as the wrong type; only a property left out
  // counts as absent.
  const json* Find(std::string_view name) const {
    const auto found = object_.find(name);
    return found == object_.end() ? nullptr : &*found;
  }

  // With `required` set the result always holds a value, because an absent property throws; Enum
  // and Read dereference it on that ground. Both length limits are inclusive and count characters,
  // not bytes.
  std::optional<std::string> String(std::string_view name, std::size_t minLength,
                                    std::size_t maxLength, bool required = false) const {
    const json* value = Present(name, required);
    if (value == nullptr)
      return std::nullopt;
    if (!value->is_string())
      Bad(name, "is not a string");
    const std::string text = value->get<std::string>();
    const std::size_t length = CodePoints(text);
    if (length < minLength || length > maxLength)
      Bad(name, "has " + std::to_string(length) + " characters, not " + std::to_string(minLength) +
                    " to " + std::to_string(maxLength));
    return text;
  }

  // The lower limit of 0 lets an empty text reach the list check, so it is reported as an unknown
  // value. Letter case matters here: "new" is not "New".
  std::string Enum(std::string_view name, std::initializer_list<std::string_view> values) const {
    const std::string text = *String(name, 0, 2000, true);
    if (std::find(values.begin(), values.end(), text) == values.end())
      Bad(name, "is not one of the contract's values: \"" + text + "\"");
    return text;
  }

  // An empty result means only that the property is absent, since a text that cannot be read
  // throws.
  std::optional<TZonedTime> DateTime(std::string_view name, const TTimeZone& hotel,
                                     bool required = false) const {
    const std::optional<std::string> text = String(name, 0, 64, required);
    if (!text)
      return std::nullopt;
    const std::optional<TZonedTime> time = ParseOperaDateTime(*text, hotel);
    if (!time)
      Bad(name, "is not an RFC 3339 date-time with an offset: \"" + *text + "\"");
    return time;
  }

  // Checks the type alone; the value is not passed on.
  void Boolean(std::string_view name) const {
    if (const json* value = Find(name); value != nullptr && !value->is_boolean())
      Bad(name, "is not true or false");
  }

  std::optional<std::int64_t> Integer(std::string_view name) const {
    const json* value = Find(name);
    if (value == nullptr)
      return std::nullopt;
    // Signed and unsigned whole numbers both pass, but 1.0 is parsed as a floating-point number
    // and refused.
    if (!value->is_number_integer())
      Bad(name, "is not an integer");
    return value->get<std::int64_t>();
  }

  // The array under `name` (empty when absent), each item checked by `item`.
  template <typename TItem>
  std::size_t Array(std::string_view name, std::size_t maxItems, TItem item) const {
    // The size is checked before any item is looked at. Each item gets its own path for error
    // texts, such as "reservationIdList[2]", and the count returned lets Read tell whether extra
    // rooms or options were asked for.
    const json* value = Find(name);
    if (value == nullptr)
      return 0;
    if (!value->is_array())
      Bad(name, "is not an array");
    if (value->size() > maxItems)
      Bad(name,
          "has " + std::to_string(value->size()) + " items, more than " + std::to_string(maxItems));
    for (std::size_t i = 0; i < value->size(); ++i)
      item((*value)[i], path_ + std::string(name) + "[" + std::to_string(i) + "]");
    return value->size();
  }

  // The object under `name`, its string properties each at most as long as given.
  void Object(std::string_view name,
              std::initializer_list<std::pair<std::string_view, std::size_t>> strings) const {
    if (const json* value = Find(name))
      StringsOf(*value, path_ + std::string(name), strings);
  }

  // Static because a list item has a path but no property name to be found by. Each listed string
  // may be absent; properties that are not listed are ignored.
  static void StringsOf(const json& value, const std::string& path,
                        std::initializer_list<std::pair<std::string_view, std::size_t>> strings) {
    if (!value.is_object())
      throw TNotTheContracts{path + " is not an object"};
    const TProperties properties(value, path + ".");
    for (const auto& [name, maxLength] : strings)
      properties.String(name, 0, maxLength);
  }

 private:
  const json* Present(std::string_view name, bool required) const {
    const json* value = Find(name);
    if (value == nullptr && required)
      throw TNotTheContracts{path_ + std::string(name) + " is required"};
    return value;
  }

  [[noreturn]] void Bad(std::string_view name, const std::string& why) const {
    throw TNotTheContracts{path_ + std::string(name) + " " + why};
  }

  // Only a reference is kept, so the JSON value must outlive this reader.
  const json& object_;
  // Put in front of each name in an error text: empty for the body itself, otherwise ending in
  // ".", which gives "keyTrack.keyTrack1".
  std::string path_;
};

// The reservation the card is cut for: the list's entry of type Reservation, else its
// first id.
std::string ReservationOf(const json* list) {
  // The list must already have been checked to be an array of objects with string fields, as Read
  // does, because value() throws on other types. From id "7" of type "Other" and id "9" of type
  // "reservation" the result is "9"; without the second entry it is "7".
  if (list == nullptr)
    return "";
  for (const json& entry : *list)
    if (SameTextIgnoringCase(entry.value("type", ""), "Reservation"))
      return entry.value("id", "");
  return list->empty() ? "" : list->front().value("id", "");
}

TKeyAnswer Refused(std::string text) {
  return {std::string(key_status::Unprocessable), std::move(text), std::nullopt};
}

// The whole body is checked before anything is refused, so a malformed property gives a 400 even
// when the key type could not be served anyway. It also means that the fields the reply echoes are
// filled in by the time a refusal is returned.
TRoomKeysOutbound Read(const json& body, const TTimeZone& hotel, TOperaExtraAccess extra) {
  if (!body.is_object())
    throw TNotTheContracts{"the body is not a JSON object"};
  const TProperties p(body, "");
  TRoomKeysOutbound read;
  read.KeyType = p.Enum("keyType", {"New", "Duplicate", "Lost", "OneShot", "RoomMove", "ReEncode",
                                    "Remove", "ModifyStay", "Read"});
  read.EncoderTerminal = *p.String("encoderTerminal", 1, 2000, true);
  read.EncoderId = *p.String("encoderId", 1, 2000, true);
  read.RoomKeyType = p.Enum("roomKeyType", {"HardKey", "MobileKey", "PinCode", "KeyPayload"});
  read.KeyUserType = p.Enum("keyUserType", {"Guest"});
  // Calls whose result is dropped, here and below, only hold the property to the contract; its
  // value plays no part in the key request.
  p.DateTime("keyRequestTime", hotel, true);
  read.RoomId = p.String("roomId", 0, 2000).value_or("");
  p.String("oldRoomId", 0, 2000);
  p.String("userId", 0, 2000);
  p.String("cardSerialNumber", 0, 80);
  const std::optional<std::int64_t> keys = p.Integer("noOfKeys");
  p.Boolean("guestShareFlag");
  p.Boolean("OldGuestShareFlag");
  read.ValidityStart = p.DateTime("keyValidityStart", hotel);
  read.ValidityEnd = p.DateTime("keyValidityEnd", hotel);
  p.Array("reservationIdList", 4000, [](const json& item, const std::string& path) {
    TProperties::StringsOf(item, path, {{"id", 80}, {"type", 40}});
  });
  const auto room = [](const json& item, const std::string& path) {
    if (!item.is_string() || CodePoints(item.get<std::string>()) > 20)
      throw TNotTheContracts{path + " is not a room of at most 20 characters"};
  };
  const std::size_t additionalRooms = p.Array("additionalRooms", 999, room);
  p.Array("oldAdditionalRooms", 999, room);
  const std::size_t keyOptions =
      p.Array("keyOptions", 1000, [](const json& item, const std::string& path) {
        TProperties::StringsOf(item, path, {{"keyOptionsCode", 40}, {"keyOptionDescription", 40}});
      });
  p.Object("keyTrack", {{"keyTrack1", 80}, {"keyTrack2", 2000}, {"keyTrack3", 2000}});
  // SIZE_MAX leaves the length open, so these two are only checked to be strings.
  p.Object("printData", {{"printText", 200}, {"printFile", SIZE_MAX}, {"printPicture", SIZE_MAX}});
  const json* reservations = p.Find("reservationIdList");
  // Kept as JSON text so that the reply can return the complete list, although only one id goes
  // into the key request.
  if (reservations != nullptr)
    read.ReservationIdList = reservations->dump();

  // Returns a copy of `read` as filled so far. Request is set only at the very end, so a refused
  // result never carries one, and the endpoint relies on that to choose between submitting and
  // refusing.
  const auto refuse = [&read](std::string text) {
    read.Refusal = Refused(std::move(text));
    return read;
  };
  // What a lock with one encoder library cannot do.
  if (read.KeyType == "OneShot")
    return refuse("门锁系统不能制作一次性卡");
  if (read.KeyType == "ModifyStay" || read.KeyType == "RoomMove")
    return refuse("脱机门锁不能修改已发的卡,请重新发卡");
  if (read.RoomKeyType != "HardKey")
    return refuse("门锁系统只能制作房卡, 不能制作" + read.RoomKeyType);
  // An absent noOfKeys counts as one card; 0 is refused just as 2 is.
  if (keys && *keys != 1)
    return refuse("每次只能制作一张卡, 不能制作" + std::to_string(*keys) + "张");
  // Under any other setting the call goes on, but neither the extra rooms nor the options are put
  // into the key request.
  if (extra == TOperaExtraAccess::Refuse && (additionalRooms > 0 || keyOptions > 0))
    return refuse("门锁系统不能在一张卡上写入附加房间或区域");

  TKeyRequest request;
  request.KeyCoder = read.EncoderId;
  request.RoomNumber = read.RoomId;
  request.Reservation = ReservationOf(reservations);
  // The hotel's local time is what a key request carries; the offset is left behind.
  if (read.ValidityStart)
    request.Arrival = read.ValidityStart->Local;
  if (read.ValidityEnd)
    request.Departure = read.ValidityEnd->Local;
  if (read.KeyType == "Read") {
    request.Kind = TKeyKind::Read;
  } else if (read.KeyType == "Remove") {
    request.Kind = TKeyKind::Remove;
  } else {
    // Only Duplicate and ReEncode are left for the second case, since the other key types were
    // refused or handled above. A new value added to the keyType list would end up here as a
    // Duplicate unless it gets a branch of its own.
    request.Kind =
        read.KeyType == "New" || read.KeyType == "Lost" ? TKeyKind::New : TKeyKind::Duplicate;
    // Only cutting a card needs the end of the stay, so Read and Remove do without it. A missing
    // start is let through.
    if (!read.ValidityEnd)
      return refuse("缺少字段keyValidityEnd");
  }
  // A read learns the room from the card, but cutting or removing one has to know which room is
  // meant.
  if (request.Kind != TKeyKind::Read && read.RoomId.empty())
    return refuse("缺少字段roomId");
  read.Request = std::move(request);
  return read;
}

}  // namespace

std::variant<TRoomKeysOutbound, TOperaCallError> ReadRoomKeysOutbound(std::string_view body,
                                                                      const TTimeZone& hotel,
                                                                      TOperaExtraAccess extra) {
  TDepthCheck depth;
  // This must come before json::parse, which would build the whole tree whatever its depth.
  if (!json::sax_parse(body, &depth))
    return TOperaCallError{
        400, "Bad Request",
        "the body is not JSON, or nested deeper than " + std::to_string(kMaxDepth) + " levels"};
  try {
    return Read(json::parse(body), hotel, extra);
  } catch (const TNotTheContracts& e) {
    return TOperaCallError{400, "Bad Request", e.Detail};
  } catch (const json::exception& e) {
    return TOperaCallError{400, "Bad Request", std::string("the body is not JSON: ") + e.what()};
  }
}

std::string WriteRoomKeysOutboundDetails(const TRoomKeysOutbound& request, const TKeyAnswer& answer,
                                         const TTimeZone& hotel, DateTime now) {
  const std::optional<TKeyCard>& card = answer.Card;
  // The card's own date comes first, then the one asked for, then the present time, so both
  // validity fields are always written, even for a refused call that named no dates.
  const auto validity = [&](const std::optional<DateTime>& fromCard,
                            const std::optional<TZonedTime>& asked) {
    if (fromCard)
      return FormatOperaDateTime(*fromCard, hotel);
    return FormatOperaDateTime(asked ? asked->Local : now, hotel);
  };
  json details = json::object();
  details["encoderId"] = request.EncoderId;
  details["encoderTerminal"] = request.EncoderTerminal;
  // True only when a card is there, which is what makes the card-> uses below valid. In every
  // other case the reply echoes the request's room and reservations.
  const bool read = request.KeyType == "Read" && card;
  // A card without a reservation falls back to the request's list; if that is empty too, the field
  // is left out.
  if (read && !card->Reservation.empty())
    details["reservationIdList"] =
        json::array({{{"id", card->Reservation}, {"type", "Reservation"}}});
  else if (!request.ReservationIdList.empty())
    details["reservationIdList"] = json::parse(request.ReservationIdList);
  details["roomId"] = read ? card->RoomNumber : request.RoomId;
  details["keyValidityStart"] = validity(card ? card->Start : std::nullopt, request.ValidityStart);
  details["keyValidityEnd"] = validity(card ? card->End : std::nullopt, request.ValidityEnd);
  const bool ok = answer.Status == key_status::Ok;
  // The number of keys is reported only when a card was really cut, so a read, a removal or a
  // failed issue carries none.
  const bool cut = ok && (request.KeyType == "New" || request.KeyType == "Lost" ||
                          request.KeyType == "Duplicate" || request.KeyType == "ReEncode");
  if (cut)
    details["noOfKeys"] = 1;
  // NG is not passed on: an unknown room or card is reported as UR, and the other statuses go out
  // unchanged.
  details["responseCode"] = answer.Status == key_status::NotFound
                                ? std::string(key_status::Unprocessable)
                                : answer.Status;
  details["responseText"] = answer.Text;
  details["keyCreationTime"] = FormatOperaDateTime(now, hotel);
  details["roomKeyType"] = request.RoomKeyType;
  details["keyUserType"] = request.KeyUserType;
  // Texts from the card or the encoder may hold bytes that are no UTF-8: shown as U+FFFD.
  return details.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string WriteOperaCallError(const TOperaCallError& error) {
  const json body = {{"type", "https://tools.ietf.org/html/rfc9110#section-15.5"},
                     {"title", error.Title},
                     {"status", error.Status},
                     {"detail", error.Detail}};
  // The detail can quote the caller, for instance the hotel code from the path, whose bytes need
  // not be UTF-8. Replacing such bytes keeps dump from throwing while an error is being answered.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}
