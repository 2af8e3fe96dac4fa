// doorlock-encoder-host: loads the encoder library in a process of its own and runs
// its five functions for the server, one call at a time on this one thread.
//
//   doorlock-encoder-host LIBRARY
//
// LIBRARY is the library's full path. The first message on standard output says
// whether it loaded with its five functions (and if not, why); then each message
// read from standard input is one call, answered by one message with its status
// (device/EncoderHostProtocol.h, docs/ENCODER-HOST.md). Nothing else is ever written
// to standard output: what the library prints goes to standard error. A malformed or
// too long message ends the host with one line on standard error. The host ends when
// its input closes, and with the server (see encoder/ChildProcess.h and
// encoder/host/ParentWatch.h).
//
// Exit status: 0 when the input closed, 1 when the library did not load, 2 for a bad
// command line, 3 for a malformed message.

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "encoder/EncoderHostProtocol.h"
#include "encoder/WrenDll.h"
#include "encoder/host/MessageStreams.h"
#include "encoder/host/ParentWatch.h"
#include "platform/CommandLine.h"
#include "platform/SharedLibrary.h"

namespace {

using namespace EncoderHostProtocol;

constexpr int kInputClosed = 0;
constexpr int kNotLoaded = 1;
constexpr int kUsage = 2;
constexpr int kMalformed = 3;

struct TFunctions {
  TWrenOpencomm opencomm = nullptr;
  TWrenClosecomm closecomm = nullptr;
  TWrenMakecard makecard = nullptr;
  TWrenReadcard readcard = nullptr;
  TWrenDeletecard deletecard = nullptr;
};

// Binds the five functions; the name of the first one missing, or empty.
std::string Bind(const SharedLibrary& library, TFunctions& functions) {
  const auto bind = [&](auto& slot, const char* name) {
    using F = std::remove_reference_t<decltype(slot)>;
    slot = reinterpret_cast<F>(library.Find(name));
    return slot != nullptr;
  };
  if (!bind(functions.opencomm, "opencomm"))
    return "opencomm";
  if (!bind(functions.closecomm, "closecomm"))
    return "closecomm";
  if (!bind(functions.makecard, "makecard"))
    return "makecard";
  if (!bind(functions.readcard, "readcard"))
    return "readcard";
  if (!bind(functions.deletecard, "deletecard"))
    return "deletecard";
  return {};
}

const char* Pointer(const TText& text) {
  return text ? text->c_str() : nullptr;
}

TResult Run(const TFunctions& f, const TCall& call) {
  TResult result;
  result.Function = call.Function;
  const auto& t = call.Texts;
  switch (call.Function) {
    case TFunction::opencomm:
      result.Status = f.opencomm(call.Port);
      break;
    case TFunction::closecomm:
      result.Status = f.closecomm();
      break;
    case TFunction::makecard:
      result.Status = f.makecard(Pointer(t[0]), Pointer(t[1]), Pointer(t[2]), Pointer(t[3]),
                                 Pointer(t[4]), Pointer(t[5]), Pointer(t[6]));
      break;
    case TFunction::readcard: {
      // Room to spare behind the 70 bytes, for a library that writes past them.
      std::array<char, kCardBufferSize + 256> buffer{};
      std::copy(call.Buffer.begin(), call.Buffer.end(), buffer.begin());
      result.Status = f.readcard(buffer.data(), Pointer(t[0]));
      std::copy_n(buffer.begin(), kCardBufferSize, result.Buffer.begin());
      break;
    }
    case TFunction::deletecard:
      result.Status = f.deletecard(Pointer(t[0]));
      break;
  }
  return result;
}

int Malformed(const std::string& reason) {
  std::fprintf(stderr, "doorlock-encoder-host: malformed message: %s\n", reason.c_str());
  return kMalformed;
}

// Serves calls until the input closes.
int Serve(MessageStreams& streams, const TFunctions& functions) {
  for (;;) {
    std::array<unsigned char, kLengthSize> length{};
    const std::size_t got = streams.Read(reinterpret_cast<char*>(length.data()), length.size());
    if (got == 0)
      return kInputClosed;
    if (got < length.size())
      return Malformed("the input ends inside a message's length");
    std::string body;
    TCall call;
    try {
      body.resize(BodyLength(length));
      if (streams.Read(body.data(), body.size()) < body.size())
        return Malformed("the input ends inside a message");
      call = DecodeCall(body);
    } catch (const TProtocolError& error) {
      return Malformed(error.what());
    }
    if (!streams.Write(Encode(Run(functions, call))))
      return kInputClosed;  // the server is gone
  }
}

}  // namespace

int main(int argc, char** argv) {
  // First: nothing but the messages may reach standard output.
  MessageStreams streams;
  EndWithParent();
  const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: doorlock-encoder-host LIBRARY\n");
    return kUsage;
  }

  TReady ready;
  TFunctions functions;
  const std::unique_ptr<SharedLibrary> library =
      SharedLibrary::TryLoad(PathFromUtf8(arguments[1]), ready.Detail);
  if (library == nullptr) {
    ready.Result = TLoadResult::CannotLoad;
  } else if (std::string missing = Bind(*library, functions); !missing.empty()) {
    ready.Result = TLoadResult::MissingFunction;
    ready.Detail = missing;
  }
  if (!streams.Write(Encode(ready)) || ready.Result != TLoadResult::Loaded)
    return kNotLoaded;
  return Serve(streams, functions);
}
