// The request server (TRequestServer) with a trivial handler that writes the fixed
// reply, for comparison with the baseline. With --keep the handler asks to keep the
// connection and the server honours it, as for the door-lock kind. Listens on
// 127.0.0.1 only; prints "PORT n" once listening; ends after --max-seconds.

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "BenchCommon.h"
#include "server/RequestServer.h"

namespace {

class TrivialHandler : public TMessageHandler {
 public:
  explicit TrivialHandler(bool keep) : keep_(keep) {}
  void HandleRequest(TConnection& connection, const std::string&) override {
    if (keep_)
      connection.KeepConnection = true;
    connection.Write(bench::kReply);
  }

 private:
  bool keep_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool keep = bench::Flag(argc, argv, "--keep");
  const long port = bench::NumberArg(argc, argv, "--port", 0, 0, 65535);
  bench::ExitAfter(bench::NumberArg(argc, argv, "--max-seconds", 600, 1, 86400), 0);

  TRequestServerOptions options;
  options.HonourKeepConnection = keep;
  options.LoopbackOnly = true;
  TRequestServer server([keep] { return std::make_unique<TrivialHandler>(keep); }, options);
  server.Start(static_cast<std::uint16_t>(port));
  std::cout << "PORT " << server.Port() << std::endl;
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}
