#include "http/HttpGet.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

THttpGetResult HttpGet(const std::string& address, std::uint16_t port, const std::string& target,
                       std::chrono::milliseconds timeout) {
  THttpGetResult result;
  beast::error_code ec;
  const net::ip::address ip = net::ip::make_address(address, ec);
  if (ec) {
    result.Error = "\"" + address + "\" is no IP address";
    return result;
  }
  net::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, address);
  request.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code failed;
  bool connected = false;
  stream.expires_after(timeout);
  stream.async_connect(tcp::endpoint(ip, port), [&](beast::error_code connectError) {
    if (connectError) {
      failed = connectError;
      return;
    }
    connected = true;
    http::async_write(stream, request, [&](beast::error_code writeError, std::size_t) {
      if (writeError) {
        failed = writeError;
        return;
      }
      http::async_read(stream, buffer, response,
                       [&](beast::error_code readError, std::size_t) { failed = readError; });
    });
  });
  io.run();
  if (failed) {
    result.Outcome = connected || failed != net::error::connection_refused
                         ? THttpGetResult::TOutcome::Failed
                         : THttpGetResult::TOutcome::NotListening;
    result.Error = failed.message();
    return result;
  }
  result.Outcome = THttpGetResult::TOutcome::Answered;
  result.Status = static_cast<int>(response.result_int());
  result.Body = std::move(response.body());
  return result;
}
