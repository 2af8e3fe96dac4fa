#include "app/InterfaceServerUnit.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/LogFileUnit.h"
#include "config/SysOptionUnit.h"

TInterfaceServer::TInterfaceServer(std::chrono::milliseconds stopWait) : stopWait_(stopWait) {}

TInterfaceServer::~TInterfaceServer() = default;  // the request server stops itself

void TInterfaceServer::Start(int kind, TInfoMemo* memo, THandlerFactory factory) {
  if (started_)
    throw std::logic_error("The interface server has already been started");
  const TInterfaceKindInfo* info = FindInterfaceKind(kind);
  if (info == nullptr)
    throw std::invalid_argument("No interface kind " + std::to_string(kind));
  const std::int32_t portNo = *InterfacePortNo(kind);

  TRequestServerOptions options;
  options.HonourKeepConnection = info->HonoursKeepConnection;
  options.StopWait = stopWait_;
  options.ListenAddress = SysOption->ListenAddress;
  options.Log = [](const std::string& line) { Log(line); };
  // A bad setting is reported like a bad port: after the start line.
  std::exception_ptr badSetting;
  try {
    options.AllowedClients = TAddressFilter::Parse(SysOption->AllowedClients);
  } catch (const std::invalid_argument& error) {
    badSetting = std::make_exception_ptr(
        std::invalid_argument(std::string("AllowedClients in [Server]: ") + error.what()));
  }
  server_ = std::make_unique<TRequestServer>(
      [memo, factory = std::move(factory)] { return factory(memo); }, std::move(options));
  memo_ = memo;
  started_ = true;

  if (memo_ != nullptr)
    memo_->AppendLine(std::string(info->StartLine));
  if (badSetting)
    std::rethrow_exception(badSetting);
  if (portNo < 1 || portNo > 65535)
    throw std::out_of_range("The port setting " + std::to_string(portNo) +
                            " is not a TCP port (1 to 65535)");
  try {
    server_->Start(static_cast<std::uint16_t>(portNo));
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(std::string("ListenAddress in [Server]: ") + error.what());
  }
}

void TInterfaceServer::Stop() {
  if (!started_ || stopped_)
    return;
  stopped_ = true;
  std::exception_ptr timeout;
  try {
    server_->Stop();
  } catch (const TServerStopTimeout&) {
    // The server no longer listens and its connections are closed: say so, then
    // report the threads that are still running.
    timeout = std::current_exception();
  }
  if (memo_ != nullptr)
    memo_->AppendLine(std::string(kInterfaceStoppedLine));
  if (timeout)
    std::rethrow_exception(timeout);
}
