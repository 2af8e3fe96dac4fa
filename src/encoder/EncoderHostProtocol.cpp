/*
 * Turns the three message types into byte frames and back, refusing whatever does not fit the
 * layout with TProtocolError. Each Encode function fills a Writer field by field and takes the
 * finished frame from it. The receiving side passes the first four bytes to BodyLength, reads that
 * many more, and gives them to the Decode function for the type it expects, which walks them with
 * a Reader. Fields carry no tags, so an Encode function and its Decode counterpart must handle the
 * same fields in the same order.
 */
#include "encoder/EncoderHostProtocol.h"

#include <cstring>

namespace EncoderHostProtocol {

namespace {

// Cannot be mistaken for a real length, since Writer refuses texts of kMaxBody (65536) bytes or
// more.
constexpr std::uint32_t kNullText = 0xFFFFFFFFu;
// Version and type.
constexpr std::size_t kBodyHead = 2;

// Builds one frame in a single string. The constructor leaves room for the length, which is known
// only at the end, and writes the two head bytes that each body starts with.
class Writer {
 public:
  explicit Writer(TMessageType type) {
    bytes_.resize(kLengthSize);
    Byte(kVersion);
    Byte(static_cast<std::uint8_t>(type));
  }

  void Byte(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  // Lowest byte first, whatever the machine's own byte order: 0x01020304 is written as 04 03 02
  // 01.
  void Integer(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      Byte(static_cast<std::uint8_t>(value >> shift));
  }
  // The text "AB" becomes 02 00 00 00 41 42, an empty text four zero bytes, and no text FF FF FF
  // FF.
  void Text(const TText& text) {
    if (!text) {
      Integer(kNullText);
      return;
    }
    // Checked before the size is narrowed to 32 bits and the text is copied. A text of exactly
    // kMaxBody is refused too, because the head and the length field would no longer fit beside
    // it.
    if (text->size() >= kMaxBody)
      throw TProtocolError("a text of " + std::to_string(text->size()) + " bytes is too long");
    Integer(static_cast<std::uint32_t>(text->size()));
    bytes_ += *text;
  }
  // No length goes before the buffer, as both sides know its fixed size; zero bytes inside it are
  // kept.
  void Buffer(const TCardBuffer& buffer) { bytes_.append(buffer.data(), buffer.size()); }

  // The frame, its length filled in.
  std::string Frame() {
    // The length does not count its own four bytes. A call of opencomm has a body of 2 + 1 + 4 = 7
    // bytes, so the frame starts with 07 00 00 00 and is 11 bytes long. The string is moved out,
    // so a Writer gives one frame.
    const std::size_t body = bytes_.size() - kLengthSize;
    if (body > kMaxBody)
      throw TProtocolError("a message of " + std::to_string(body) + " bytes is too long");
    for (std::size_t i = 0; i < kLengthSize; ++i)
      bytes_[i] = static_cast<char>((body >> (8 * i)) & 0xFF);
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
};

// Reads a body from front to back, with at_ as the position of the next unread byte. It holds only
// a view, so the body must outlive it. The version is checked before the type, since another
// version might number its types differently.
class Reader {
 public:
  Reader(std::string_view body, TMessageType type) : body_(body) {
    const std::uint8_t version = Byte();
    if (version != kVersion)
      throw TProtocolError("version " + std::to_string(version) + " instead of " +
                           std::to_string(kVersion));
    const std::uint8_t actual = Byte();
    if (actual != static_cast<std::uint8_t>(type))
      throw TProtocolError("message type " + std::to_string(actual) + " instead of " +
                           std::to_string(static_cast<int>(type)));
  }

  std::uint8_t Byte() {
    Need(1, "a byte");
    return static_cast<std::uint8_t>(body_[at_++]);
  }
  std::uint32_t Integer() {
    Need(4, "a whole number");
    std::uint32_t value = 0;
    // The cast to an unsigned byte prevents sign extension: a byte FF would otherwise set all
    // higher bits of the value.
    for (int i = 0; i < 4; ++i)
      value |= std::uint32_t(static_cast<std::uint8_t>(body_[at_++])) << (8 * i);
    return value;
  }
  TText Text() {
    const std::uint32_t size = Integer();
    // The null mark has to be tested before Need, which would take it for a text of 4294967295
    // bytes and report a message cut short.
    if (size == kNullText)
      return std::nullopt;
    Need(size, "a text of " + std::to_string(size) + " bytes");
    std::string text(body_.substr(at_, size));
    at_ += size;
    return text;
  }
  void Buffer(TCardBuffer& buffer) {
    Need(buffer.size(), "the card buffer");
    std::memcpy(buffer.data(), body_.data() + at_, buffer.size());
    at_ += buffer.size();
  }
  TFunction Function() {
    const std::uint8_t value = Byte();
    // Checked before the cast, so the rest of the code deals with the five known functions: 4 is
    // deletecard, 5 is refused.
    if (value >= kFunctionCount)
      throw TProtocolError("no function number " + std::to_string(value));
    return static_cast<TFunction>(value);
  }
  // Bytes left over mean that the two sides disagree about the fields, even if those read so far
  // looked valid.
  void End() const {
    if (at_ != body_.size())
      throw TProtocolError(std::to_string(body_.size() - at_) + " bytes left over");
  }

 private:
  void Need(std::size_t size, const std::string& what) const {
    // at_ does not pass the end, so the subtraction cannot wrap. The sum at_ + size could, with a
    // huge announced size where size_t has 32 bits.
    if (body_.size() - at_ < size)
      throw TProtocolError("the message ends before " + what);
  }

  std::string_view body_;
  std::size_t at_ = 0;
};

// How many texts a call of `function` carries.
std::size_t TextCount(TFunction function) {
  // Shared by encoding and decoding of calls, so both sides agree on the number of texts without
  // sending it.
  switch (function) {
    case TFunction::makecard:
      return 7;
    case TFunction::readcard:
    case TFunction::deletecard:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::string_view FunctionName(TFunction function) {
  static constexpr std::string_view kNames[kFunctionCount] = {"opencomm", "closecomm", "makecard",
                                                              "readcard", "deletecard"};
  // The names stand in the order of the enum's numbers, so 3 gives "readcard". A number outside
  // the table gives "?", which keeps the function usable in error texts.
  const auto index = static_cast<std::size_t>(function);
  return index < kFunctionCount ? kNames[index] : std::string_view("?");
}

std::string Encode(const TReady& message) {
  Writer writer(TMessageType::Ready);
  writer.Byte(static_cast<std::uint8_t>(message.Result));
  // Detail is a plain string, so an empty one goes out as length 0 and not as the null mark, which
  // DecodeReady refuses.
  writer.Text(message.Detail);
  return writer.Frame();
}

std::string Encode(const TCall& message) {
  Writer writer(TMessageType::Call);
  writer.Byte(static_cast<std::uint8_t>(message.Function));
  if (message.Function == TFunction::opencomm)
    writer.Integer(static_cast<std::uint32_t>(message.Port));
  if (message.Function == TFunction::readcard)
    writer.Buffer(message.Buffer);
  // The texts come last, after the fixed-size fields. A readcard call with the hotel text "H1" has
  // a body of 2 + 1 + 70 + 4 + 2 = 79 bytes.
  for (std::size_t i = 0; i < TextCount(message.Function); ++i)
    writer.Text(message.Texts[i]);
  return writer.Frame();
}

std::string Encode(const TResult& message) {
  Writer writer(TMessageType::Result);
  writer.Byte(static_cast<std::uint8_t>(message.Function));
  // A negative status travels as its two's complement bits: -1 is sent as FF FF FF FF, and
  // DecodeResult casts it back to -1.
  writer.Integer(static_cast<std::uint32_t>(message.Status));
  if (message.Function == TFunction::readcard)
    writer.Buffer(message.Buffer);
  return writer.Frame();
}

std::size_t BodyLength(const std::array<unsigned char, kLengthSize>& lengthBytes) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < kLengthSize; ++i)
    length |= std::size_t(lengthBytes[i]) << (8 * i);
  // The bytes 01 00 00 00 give 1, too short for the version and type. 00 00 01 00 gives 65536,
  // just allowed, and 01 00 01 00 gives 65537, refused.
  if (length < kBodyHead)
    throw TProtocolError("a message of " + std::to_string(length) + " bytes is too short");
  if (length > kMaxBody)
    throw TProtocolError("a message of " + std::to_string(length) + " bytes is too long (at most " +
                         std::to_string(kMaxBody) + ")");
  return length;
}

TReady DecodeReady(std::string_view body) {
  Reader reader(body, TMessageType::Ready);
  TReady message;
  const std::uint8_t result = reader.Byte();
  // MissingFunction is the highest value, so 2 passes and 3 is refused; a result added to the enum
  // after it would need this bound moved.
  if (result > static_cast<std::uint8_t>(TLoadResult::MissingFunction))
    throw TProtocolError("no load result " + std::to_string(result));
  message.Result = static_cast<TLoadResult>(result);
  TText detail = reader.Text();
  if (!detail)
    throw TProtocolError("the load result's detail is missing");
  message.Detail = std::move(*detail);
  reader.End();
  return message;
}

TCall DecodeCall(std::string_view body) {
  Reader reader(body, TMessageType::Call);
  TCall message;
  message.Function = reader.Function();
  if (message.Function == TFunction::opencomm)
    message.Port = static_cast<std::int32_t>(reader.Integer());
  if (message.Function == TFunction::readcard)
    reader.Buffer(message.Buffer);
  // The function read first decides which fields follow; fields it does not carry keep the
  // defaults of TCall.
  for (std::size_t i = 0; i < TextCount(message.Function); ++i)
    message.Texts[i] = reader.Text();
  reader.End();
  return message;
}

TResult DecodeResult(std::string_view body) {
  Reader reader(body, TMessageType::Result);
  TResult message;
  message.Function = reader.Function();
  message.Status = static_cast<std::int32_t>(reader.Integer());
  // The buffer is expected whatever the status, as Encode sends it for a failed readcard too; such
  // a body has 2 + 1 + 4 + 70 = 77 bytes.
  if (message.Function == TFunction::readcard)
    reader.Buffer(message.Buffer);
  reader.End();
  return message;
}

}  // namespace EncoderHostProtocol
