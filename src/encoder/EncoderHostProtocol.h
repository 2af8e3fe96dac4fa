#pragma once

// The messages between the server and the encoder host (doorlock-encoder-host), the
// process that loads the encoder library and runs its five functions. Depends on
// nothing but the C++ library: the host compiles it in too. docs/ENCODER-HOST.md
// describes the layout.
//
// A frame is a 4-byte little-endian length of the body, then the body: the version
// byte, the message type byte, then the type's fields. Whole numbers are
// little-endian; a text is a 4-byte length and its bytes, the length 0xFFFFFFFF
// standing for a null pointer (no text), kept apart from the empty text (length 0).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace EncoderHostProtocol {

inline constexpr std::uint8_t kVersion = 1;
// The length field's size, and the longest body either side accepts.
inline constexpr std::size_t kLengthSize = 4;
inline constexpr std::size_t kMaxBody = 64 * 1024;
// The size of readcard's buffer.
inline constexpr std::size_t kCardBufferSize = 70;

enum class TMessageType : std::uint8_t {
  Ready = 1,   // host -> server, once, first: whether the library loaded
  Call = 2,    // server -> host: one function with its arguments
  Result = 3,  // host -> server: that function's status (and readcard's buffer)
};

enum class TFunction : std::uint8_t {
  opencomm = 0,
  closecomm = 1,
  makecard = 2,
  readcard = 3,
  deletecard = 4,
};
inline constexpr std::size_t kFunctionCount = 5;
// The function's exported name.
std::string_view FunctionName(TFunction function);

// The outcome of the host's start.
enum class TLoadResult : std::uint8_t {
  Loaded = 0,           // the library loaded with its five functions
  CannotLoad = 1,       // Detail: the loader's reason
  MissingFunction = 2,  // Detail: the name of the first function missing
};

using TText = std::optional<std::string>;  // std::nullopt: a null pointer
using TCardBuffer = std::array<char, kCardBufferSize>;

struct TReady {
  TLoadResult Result = TLoadResult::Loaded;
  std::string Detail;
};

// The arguments of one call; only those of Function are sent:
//   opencomm    Port
//   closecomm   none
//   makecard    Texts[0..6]: flag, card number, room, start, end, field, hotel
//   readcard    Buffer, Texts[0]: hotel
//   deletecard  Texts[0]: hotel
struct TCall {
  TFunction Function = TFunction::closecomm;
  std::int32_t Port = 0;
  std::array<TText, 7> Texts;
  TCardBuffer Buffer{};
};

struct TResult {
  TFunction Function = TFunction::closecomm;
  std::int32_t Status = 0;
  TCardBuffer Buffer{};  // readcard only
};

// A message that breaks the rules: its what() says which.
class TProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whole frames, length included.
std::string Encode(const TReady& message);
std::string Encode(const TCall& message);
std::string Encode(const TResult& message);

// The body length a frame's first kLengthSize bytes announce. Throws TProtocolError
// when it is shorter than a body can be or longer than kMaxBody.
std::size_t BodyLength(const std::array<unsigned char, kLengthSize>& lengthBytes);

// A body (without its length) of the given type. Throws TProtocolError for another
// version or type, a field cut short, a value out of range or bytes left over.
TReady DecodeReady(std::string_view body);
TCall DecodeCall(std::string_view body);
TResult DecodeResult(std::string_view body);

}  // namespace EncoderHostProtocol
