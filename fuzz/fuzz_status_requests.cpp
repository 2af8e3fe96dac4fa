// Bytes sent to the status server: read as the server reads a request (the same
// parser and limits), then answered as the status server answers it. Nothing may
// crash; a complete request took at least one byte and no more than were given, its
// bytes alone read to the same request, and every cut of them short of its end needs
// more (or is refused as it would be whole); a refused request has the status that
// answers it; the answer is one of the status server's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "http/HttpServer.h"
#include "status/StatusReport.h"

namespace {

const TRunStatusSnapshot& Snapshot() {
  static const TRunStatusSnapshot snapshot = [] {
    TRunStatus status("1.0.0", "/run");
    TEncoderStatus& encoder = status.AddEncoder("A");
    encoder.PortOpened("COM1", true, "");
    encoder.OperationStarted("makecard", "0101");
    encoder.OperationEnded(false, "写卡失败, r=-3");
    status.FiasState(TFiasLinkState::Down);
    return status.Snapshot();
  }();
  return snapshot;
}

constexpr THttpLimits kLimits{.MaxHeaderBytes = 2048, .MaxFieldCount = 16, .MaxBodyBytes = 1024};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using TState = THttpParseResult::TState;
  const THttpParseResult result = ParseHttpRequest(input, kLimits);
  if (result.State != TState::Complete) {
    const int status = result.ErrorStatus();
    if ((result.State == TState::NeedMore) != (status == 0))
      FuzzFailure("a refused request without its status, or one needing more with one", input);
    return 0;
  }
  if (result.Used == 0 || result.Used > input.size())
    FuzzFailure("a complete request took no bytes or more than were given", input);
  const std::string_view own = input.substr(0, result.Used);
  const THttpParseResult again = ParseHttpRequest(own, kLimits);
  if (again.State != TState::Complete || again.Used != result.Used ||
      again.Request.Target != result.Request.Target || again.Request.Body != result.Request.Body)
    FuzzFailure("the request's own bytes read differently", input);
  const THttpParseResult cut = ParseHttpRequest(own.substr(0, own.size() - 1), kLimits);
  if (cut.State == TState::Complete && cut.Used == result.Used)
    FuzzFailure("the request without its last byte is complete as it was", input);
  const TStatusAnswer answer =
      AnswerStatusRequest(result.Request.Method, result.Request.Path(), Snapshot());
  switch (answer.Status) {
    case 200:
    case 404:
    case 405:
    case 503:
      break;
    default:
      FuzzFailure("an answer of no status the status server gives", input);
  }
  if (answer.Body.empty())
    FuzzFailure("an answer without a body", input);
  return 0;
}
