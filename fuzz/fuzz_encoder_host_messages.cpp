// Frames between the server and the encoder host, as either side reads them: each
// frame's length is checked (BodyLength) and its body given to the ready, call and
// result decoders. Nothing may crash, and no decoder may throw anything but
// TProtocolError; a body that decodes encodes again to the very same frame, for the
// layout has one way to write each message; a length BodyLength takes is one a frame
// may have.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "encoder/EncoderHostProtocol.h"

using namespace EncoderHostProtocol;

namespace {

// Decodes `body` with `decode`; when it is taken, checks that it encodes again to the
// frame it came in.
template <typename Decode>
void CheckDecoder(std::string_view frame, std::string_view body, Decode decode,
                  std::string_view input) {
  try {
    const auto message = decode(body);
    if (Encode(message) != frame)
      FuzzFailure("a decoded message encodes to another frame", input);
  } catch (const TProtocolError&) {
    // Refused with its reason: what a malformed message must get.
  } catch (const std::exception& error) {
    FuzzFailure(std::string("a decoder threw something other than TProtocolError: ") + error.what(),
                input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view stream = input;
  while (stream.size() >= kLengthSize) {
    std::array<unsigned char, kLengthSize> lengthBytes{};
    for (std::size_t i = 0; i < kLengthSize; ++i)
      lengthBytes[i] = static_cast<unsigned char>(stream[i]);
    std::size_t length = 0;
    try {
      length = BodyLength(lengthBytes);
    } catch (const TProtocolError&) {
      return 0;  // the reader ends the host (or the host its run) here
    }
    if (length > kMaxBody)
      FuzzFailure("BodyLength took a length over kMaxBody", input);
    if (stream.size() - kLengthSize < length)
      return 0;  // cut short: a reader waits for the rest
    const std::string_view frame = stream.substr(0, kLengthSize + length);
    const std::string_view body = frame.substr(kLengthSize);
    CheckDecoder(frame, body, DecodeReady, input);
    CheckDecoder(frame, body, DecodeCall, input);
    CheckDecoder(frame, body, DecodeResult, input);
    stream.remove_prefix(frame.size());
  }
  return 0;
}
