// The door-lock system assembled as the program assembles it (settings, log on,
// database manager, the simulated encoder, the door-lock request handler) in the run
// folder given by --folder, which must exist and be empty. The encoder library and
// the empty database are copied there from the build's run folder, and one card is
// written so that ReadCard requests find it. Prints "PORT n"
// once listening (on --port, or a free port); ends after --max-seconds.

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "BenchCommon.h"
#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const fs::path folder = bench::Arg(argc, argv, "--folder", "");
  long port = bench::NumberArg(argc, argv, "--port", 0, 0, 65535);
  bench::ExitAfter(bench::NumberArg(argc, argv, "--max-seconds", 600, 1, 86400), 0);
  if (folder.empty() || !fs::is_directory(folder)) {
    std::cerr << "--folder must name an existing folder\n";
    return 64;
  }
  if (port == 0) {  // a port nobody listens on at the moment
    asio::io_context io;
    port =
        asio::ip::tcp::acceptor(io, {asio::ip::address_v4::loopback(), 0}).local_endpoint().port();
  }
  const fs::path runFolder = ExecutableFolder().parent_path() / "bin";
  fs::copy_file(runFolder / TWrenLibrary::FileName, folder / TWrenLibrary::FileName);
  fs::copy_file(runFolder / "Client.db", folder / "Client.db");
  IniFile(folder / "Option.ini").WriteInteger("SysOption", "DoorlockPortNo", std::int32_t(port));

  TInterfaceSystem system(folder);
  // The library copied into the folder, the encoder host of the run folder.
  system.OpenWrenDoorlock(folder / TWrenLibrary::FileName, runFolder);
  system.SelectKind(kDoorlockInterface);
  system.StartServer(nullptr);
  {
    // A card on the encoder, so that ReadCard requests succeed.
    TCardIssue card;
    card.RoomCode = "01";
    card.CheckInTime = Now();
    card.CheckOutTime = IncMinute(card.CheckInTime, 60);
    std::int64_t cardNo = 0;
    if (!FirstEncoder().IssueCard(card, cardNo).Ok()) {
      std::cerr << "the simulated encoder did not write the first card\n";
      return 1;
    }
  }
  std::cout << "PORT " << system.Server().Port() << std::endl;
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}
