// Bytes arriving on a connection in pieces: the framer cuts them into requests, each is
// decoded from UTF-8 and passed through GBK as a handler does. Nothing may crash, the
// buffer stays bounded, a request is never longer than the limit and a decoded text is
// well-formed UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "server/RequestDecoder.h"
#include "server/RequestFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty())
    return 0;
  // The first byte sets the size of the pieces the bytes arrive in.
  const std::size_t piece = 1 + static_cast<unsigned char>(input[0]) * 64;
  std::string_view rest = input.substr(1);
  TRequestFramer framer;
  std::string request;
  while (!rest.empty()) {
    const std::size_t n = std::min({piece, rest.size(), framer.Room()});
    if (n == 0)
      break;  // too long: the server closes the connection here
    framer.Append(rest.substr(0, n));
    rest.remove_prefix(n);
    TRequestFramer::Result result;
    while ((result = framer.Next(request)) == TRequestFramer::Result::Request) {
      if (request.size() > TRequestFramer::MaxRequestLength)
        FuzzFailure("request too long", input);
      const std::string text = DecodeRequest(request);
      if (!IsUtf8(text))
        FuzzFailure("decoded text is not UTF-8", input);
      const std::string throughGbk = RequestTextThroughGbk(text);
      if (!IsUtf8(throughGbk))
        FuzzFailure("GBK pass gave no UTF-8", input);
    }
    if (result == TRequestFramer::Result::TooLong)
      break;
  }
  return 0;
}
