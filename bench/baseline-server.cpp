// The bare baseline: the request framing and nothing else. One thread per connection
// reads up to a NUL (at most 16,384 bytes), writes the fixed reply and its NUL, and
// closes the connection, or with --keep serves the next request on it. Listens on
// 127.0.0.1 only; prints "PORT n" once listening; ends after --max-seconds.

#include <asio.hpp>
#include <iostream>
#include <string>
#include <thread>

#include "BenchCommon.h"

using asio::ip::tcp;

namespace {

void Serve(tcp::socket socket, bool keep) {
  std::string buffer;
  std::error_code ec;
  for (;;) {
    std::size_t nul;
    while ((nul = buffer.find('\0')) == std::string::npos) {
      if (buffer.size() > 16384)
        return;
      char chunk[4096];
      const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      if (ec)
        return;
      buffer.append(chunk, n);
    }
    if (nul > 16384)
      return;
    buffer.erase(0, nul + 1);
    asio::write(socket, asio::buffer(bench::kReply), ec);
    if (ec || !keep)
      return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = bench::Flag(argc, argv, "--keep");
  const long port = bench::NumberArg(argc, argv, "--port", 0, 0, 65535);
  bench::ExitAfter(bench::NumberArg(argc, argv, "--max-seconds", 600, 1, 86400), 0);

  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(15);
  std::cout << "PORT " << acceptor.local_endpoint().port() << std::endl;
  for (;;) {
    std::error_code ec;
    tcp::socket socket = acceptor.accept(ec);
    if (ec)
      continue;
    std::thread(Serve, std::move(socket), keep).detach();
  }
}
