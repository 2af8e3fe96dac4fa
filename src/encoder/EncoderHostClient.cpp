#include "encoder/EncoderHostClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "config/LogFileUnit.h"
#include "encoder/EncoderLibrary.h"
#include "platform/SharedLibrary.h"
#include "status/RunStatus.h"

using namespace EncoderHostProtocol;

const std::string_view TEncoderHostClient::HostName = "doorlock-encoder-host";

namespace {

// How long the end of a host is awaited once its input is closed, or once it is
// killed, before it is killed or given up on.
constexpr std::chrono::milliseconds kEndWait(2000);

// Turns a time-out in seconds into a fixed point on the steady clock, which changes of the system
// time do not move. With 30 the deadline is 30 seconds from now; with 0 or -1 there is none and
// the read may wait without limit.
ChildProcess::Deadline DeadlineIn(std::int32_t seconds) {
  if (seconds <= 0)
    return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// The last line of what the host wrote to its standard error, without control bytes.
std::string LastLine(std::string text) {
  // Treating a carriage return as a line end makes "a\r\nb\r\n" into "a\n\nb\n\n"; the trailing
  // line ends are then dropped, and the text after the last remaining one is "b".
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r'; }, '\n');
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  // Without a line end find_last_of gives npos, and npos + 1 wraps to 0, so nothing is erased and
  // the whole text is kept.
  text.erase(0, text.find_last_of('\n') + 1);
  // The cast keeps bytes from 0x80 up, such as those of UTF-8 text, from counting as negative and
  // being blanked as control bytes.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return text;
}

// Reads one message body from `host`; false with `why` set when none came whole.
bool ReadBody(ChildProcess& host, ChildProcess::Deadline deadline, std::string& body,
              std::string& why, bool& timedOut) {
  // The length is read first because it tells how many bytes the body has. Both reads share one
  // deadline, so a host that sends the length and then stalls gets no extra time. On a time-out
  // `why` stays as it was, and the caller words the message from `timedOut`.
  std::array<unsigned char, kLengthSize> length{};
  ChildProcess::ReadStatus status =
      host.Read(reinterpret_cast<char*>(length.data()), length.size(), deadline);
  if (status == ChildProcess::ReadStatus::Complete) {
    try {
      // BodyLength refuses a length out of range before the buffer grows to it, so a garbled
      // length cannot ask for gigabytes.
      body.resize(BodyLength(length));
    } catch (const TProtocolError& error) {
      why = std::string("回复无效: ") + error.what();
      return false;
    }
    status = host.Read(body.data(), body.size(), deadline);
  }
  timedOut = status == ChildProcess::ReadStatus::TimedOut;
  if (status == ChildProcess::ReadStatus::Ended)
    why = "进程已结束";
  return status == ChildProcess::ReadStatus::Complete;
}

std::string LoadError(const std::filesystem::path& library, const std::string& reason) {
  return "Cannot load the library \"" + PathText(library) + "\": " + reason;
}

}  // namespace

TEncoderHostClient::TEncoderHostClient(std::filesystem::path library,
                                       std::filesystem::path programFolder,
                                       TCallTimeout callTimeout, TEncoderStatus* status,
                                       TStopRequested stopRequested, TFirstStart firstStart)
    : library_(std::move(library)),
      programFolder_(std::move(programFolder)),
      callTimeout_(std::move(callTimeout)),
      stopRequested_(std::move(stopRequested)),
      status_(status) {
  if (firstStart == TFirstStart::Now)
    host_ = StartHost();
}

TEncoderHostClient::~TEncoderHostClient() {
  if (host_ == nullptr)
    return;
  // Closing the input gives a waiting host the chance to leave by itself; one that is still busy
  // after kEndWait is killed, so that the wait in reset() does not depend on the library
  // returning.
  host_->CloseInput();
  if (!host_->Ended(kEndWait))
    host_->Kill();
  host_.reset();  // waits for its end
}

bool TEncoderHostClient::AwaitReady(ChildProcess& host, ChildProcess::Deadline deadline) {
  if (!stopRequested_)
    return true;  // the read waits
  // Short enough that a stop goes on at once, long enough to cost nothing.
  constexpr std::chrono::milliseconds kStopLook(50);
  for (;;) {
    if (stopRequested_())
      return false;
    auto until = std::chrono::steady_clock::now() + kStopLook;
    if (deadline && *deadline < until)
      until = *deadline;
    if (host.AwaitOutput(until) || (deadline && std::chrono::steady_clock::now() >= *deadline))
      return true;
  }
}

std::unique_ptr<ChildProcess> TEncoderHostClient::StartHost() {
  if (program_.empty()) {
    try {
      program_ = LibraryHostProgram(programFolder_, HostName, library_);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(LoadError(library_, error.what()));
    }
  }
  std::unique_ptr<ChildProcess> host;
  try {
    // In this process's working folder, which the programs set to the run folder at
    // start: a vendor's library may write files by relative names, and the library's
    // own folder may be the program folder that only administrators can write.
    host = launcher_.Start(program_, {PathText(library_)});
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(LoadError(library_, error.what()));
  }
  const std::int32_t timeout = callTimeout_();
  std::string body, why;
  bool timedOut = false;
  TReady ready;
  const ChildProcess::Deadline deadline = DeadlineIn(timeout);
  if (!AwaitReady(*host, deadline)) {
    host->Kill();
    (void)host->Ended(kEndWait);
    throw TEncoderStartStopped(LoadError(library_, "the start of the encoder host \"" +
                                                       PathText(program_) +
                                                       "\" was given up: the program is stopping"));
  }
  try {
    if (!ReadBody(*host, deadline, body, why, timedOut))
      throw TProtocolError(why);
    ready = DecodeReady(body);
  } catch (const TProtocolError& error) {
    host->Kill();
    const std::string end = host->Ended(kEndWait).value_or("still running");
    const std::string line = LastLine(host->TakeErrorOutput());
    std::string reason = "the encoder host \"" + PathText(program_) + "\" ";
    if (timedOut)
      reason += "did not answer within " + std::to_string(timeout) + " seconds";
    else
      reason += "gave no answer (" + end + ")";
    if (!line.empty())
      reason += ": " + line;
    throw std::runtime_error(LoadError(library_, reason));
  }
  switch (ready.Result) {
    case TLoadResult::Loaded:
      started_ = true;
      return host;
    case TLoadResult::MissingFunction:
      throw std::runtime_error("The library \"" + PathText(library_) + "\" has no function \"" +
                               ready.Detail + "\"");
    case TLoadResult::CannotLoad:
    default:
      throw std::runtime_error(LoadError(library_, ready.Detail));
  }
}

// Leaves host_ null in each case, which is what makes Call start a replacement. The end state and
// the error output have to be taken before reset() destroys the process object.
std::string TEncoderHostClient::EndHost() {
  if (host_ == nullptr)
    return "未运行";
  host_->Kill();
  std::string end = host_->Ended(kEndWait).value_or("still running");
  const std::string line = LastLine(host_->TakeErrorOutput());
  if (!line.empty())
    end += ": " + line;
  host_.reset();
  return end;
}

bool TEncoderHostClient::ReplaceHost(std::string why) {
  host_.reset();
  const bool first = !started_;
  try {
    host_ = StartHost();
  } catch (const std::exception& error) {
    if (first) {
      Log("编码器主机无法启动(下次调用时重试): " + std::string(error.what()));
      if (status_ != nullptr)
        status_->HostDown(error.what());
      lostWhy_ = "上次无法启动: " + std::string(error.what());
      return false;
    }
    Log("编码器主机无法重新启动(" + why + "): " + error.what());
    if (status_ != nullptr)
      status_->HostDown(why + ": " + error.what());
    // Tried again at the next call, for the reason of this host's failure: the host
    // before it has been replaced already.
    lostWhy_ = "上次无法重新启动: " + std::string(error.what());
    return false;
  }
  // The first host of a client that starts it at the first call: said only when
  // starts failed before it.
  if (first && why.empty())
    return true;
  std::string line = (first ? "编码器主机已启动，原因: " : "编码器主机已重新启动，原因: ") + why;
  if (openPort_) {
    TCall open;
    open.Function = TFunction::opencomm;
    open.Port = *openPort_;
    TResult result;
    std::string lost;
    const std::string opened = first ? "；打开串口" : "；重新打开串口";
    if (Exchange(open, result, lost))
      line += opened + " r=" + std::to_string(result.Status);
    else
      line += opened + "失败: " + (lostWhy_ = lost);
  }
  Log(line);
  if (status_ != nullptr)
    status_->HostRestarted(why);
  return host_ != nullptr;
}

bool TEncoderHostClient::Exchange(const TCall& call, TResult& result, std::string& why,
                                  bool* unsent) {
  const std::string_view name = FunctionName(call.Function);
  const std::int32_t timeout = callTimeout_();
  // A failed write is the one failure reported as unsent, and so the one after which Call may
  // repeat the message. Once the write has succeeded the library may have run the function, and
  // repeating makecard could cut a second card.
  if (!host_->Write(Encode(call))) {
    why = "主机进程已结束(" + EndHost() + ")";
    if (unsent != nullptr)
      *unsent = true;
    return false;
  }
  std::string body;
  bool timedOut = false;
  // A host that timed out has to be ended, not just left: its late answer would otherwise be read
  // as the answer to the next call.
  if (!ReadBody(*host_, DeadlineIn(timeout), body, why, timedOut)) {
    if (timedOut)
      why = "调用" + std::string(name) + "在" + std::to_string(timeout) + "秒内未返回";
    else
      why = "调用" + std::string(name) + "时" + why;
    why += "(" + EndHost() + ")";
    return false;
  }
  try {
    result = DecodeResult(body);
    // A well-formed answer to another function means that requests and answers are out of step, so
    // it is treated like a malformed one and the host is ended.
    if (result.Function != call.Function)
      throw TProtocolError("the answer is for " + std::string(FunctionName(result.Function)));
  } catch (const TProtocolError& error) {
    why = "调用" + std::string(name) + "时回复无效: " + error.what();
    why += "(" + EndHost() + ")";
    return false;
  }
  return true;
}

std::optional<TResult> TEncoderHostClient::Call(const TCall& call) {
  // A host that ended since the last call, or that left something unasked in its
  // output, is replaced before this call.
  if (host_ != nullptr && (host_->Ended() || host_->OutputBroken())) {
    lostWhy_ = "主机进程已结束(" + EndHost() + ")";
  }
  TResult result;
  // No host has run: no library holds a port, and none is to be opened.
  if (!started_ && host_ == nullptr && call.Function == TFunction::closecomm) {
    openPort_.reset();
    result.Function = call.Function;
    return result;
  }
  std::string why;
  // A host that ended just before the call took nothing from it (its input was
  // closed): the call goes to its replacement, once.
  for (int attempt = 0;; ++attempt) {
    if (host_ == nullptr && !ReplaceHost(std::exchange(lostWhy_, std::string()))) {
      // No host ran the call: the port it opens (or closes) is the one the next host
      // opens (or not).
      if (call.Function == TFunction::opencomm)
        openPort_ = call.Port;
      if (call.Function == TFunction::closecomm)
        openPort_.reset();
      return std::nullopt;
    }
    bool unsent = false;
    if (Exchange(call, result, why, attempt == 0 ? &unsent : nullptr))
      break;
    if (unsent) {
      lostWhy_ = std::move(why);
      continue;
    }
    if (attempt > 0 && why.starts_with("主机进程已结束"))
      why = "调用" + std::string(FunctionName(call.Function)) + "时" + why;
    Log("编码器主机" + why);
    if (status_ != nullptr)
      status_->HostLost(why);
    lostWhy_ = "上次" + why;
    return std::nullopt;
  }
  if (call.Function == TFunction::opencomm && result.Status == 0)
    openPort_ = call.Port;
  if (call.Function == TFunction::closecomm && result.Status == 0)
    openPort_.reset();
  return result;
}

namespace {

// Keeps a null pointer apart from "": the first becomes no text, the second a text of length 0, so
// the difference survives the trip to the host.
TText Text(const char* text) {
  return text != nullptr ? TText(text) : std::nullopt;
}

std::int32_t StatusOf(const std::optional<TResult>& result) {
  return result ? result->Status : TEncoderHostClient::HostLost;
}

}  // namespace

std::int32_t TEncoderHostClient::opencomm(std::int32_t port) {
  TCall call;
  call.Function = TFunction::opencomm;
  call.Port = port;
  return StatusOf(Call(call));
}

std::int32_t TEncoderHostClient::closecomm() {
  TCall call;
  call.Function = TFunction::closecomm;
  return StatusOf(Call(call));
}

// The order in Texts is part of the protocol: flag is Texts[0] and hotel Texts[6], and the host
// takes them by position.
std::int32_t TEncoderHostClient::makecard(const char* flag, const char* cardNo, const char* room,
                                          const char* start, const char* end, const char* field,
                                          const char* hotel) {
  TCall call;
  call.Function = TFunction::makecard;
  call.Texts = {Text(flag), Text(cardNo), Text(room), Text(start),
                Text(end),  Text(field),  Text(hotel)};
  return StatusOf(Call(call));
}

std::int32_t TEncoderHostClient::readcard(char* buffer, const char* hotel) {
  TCall call;
  call.Function = TFunction::readcard;
  // `buffer` must have kCardBufferSize (70) bytes that can be read and written, whatever text it
  // holds: the whole block is copied out and, after an answer, copied back. When the host is lost
  // it keeps its contents.
  std::memcpy(call.Buffer.data(), buffer, call.Buffer.size());
  call.Texts[0] = Text(hotel);
  const std::optional<TResult> result = Call(call);
  // The library's buffer comes back only from a call it ran.
  if (result)
    std::memcpy(buffer, result->Buffer.data(), result->Buffer.size());
  return StatusOf(result);
}

std::int32_t TEncoderHostClient::deletecard(const char* hotel) {
  TCall call;
  call.Function = TFunction::deletecard;
  call.Texts[0] = Text(hotel);
  return StatusOf(Call(call));
}
