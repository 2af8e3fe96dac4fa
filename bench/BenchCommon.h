#pragma once

// What the benchmark programs share: the fixed reply, argument reading and the
// time limit that ends a forgotten process.

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace bench {

// Sends `payload` (a request with its NUL) on `socket` and reads the reply up to its
// NUL; `buffer` keeps what came after it. True only for a reply with result code 200.
inline bool Exchange(asio::ip::tcp::socket& socket, const std::string& payload,
                     std::string& buffer) {
  std::error_code ec;
  asio::write(socket, asio::buffer(payload), ec);
  if (ec)
    return false;
  const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(buffer), '\0', ec);
  if (ec)
    return false;
  const bool succeeded = buffer.substr(0, n).find("<ResultCode>200<") != std::string::npos;
  buffer.erase(0, n);
  return succeeded;
}

// The same reply bytes from both servers: a door-lock read reply.
inline const std::string kReply =
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
    "<ResultMessage>\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F</ResultMessage>"
    "<CardNo>4660</CardNo></DoorResponse>" +
    std::string(1, '\0');

// The requests the load generator sends (without their NUL): a door-lock read
// request, and an issue request that asks to keep its connection.
inline const std::string kRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
inline const std::string kIssueRequest =
    "<DoorRequest type=\"IssueCard\"><a/><b>A1001</b><c>A</c><d>03</d><e>12</e>"
    "<f>\xE5\xBC\xA0\xE4\xB8\x89</f><g>2098-05-01</g><h>14:00:00</h><i>2098-05-03</i>"
    "<j>12:00:00</j><k>False</k><l>True</l></DoorRequest>";

// The value after `name` on the command line, or `fallback`.
inline std::string Arg(int argc, char** argv, std::string_view name, std::string fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name)
      return argv[i + 1];
  return fallback;
}

inline bool Flag(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == name)
      return true;
  return false;
}

inline long NumberArg(int argc, char** argv, std::string_view name, long fallback, long min,
                      long max) {
  const std::string text = Arg(argc, argv, name, std::to_string(fallback));
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < min || value > max) {
    std::cerr << name << " must be a number from " << min << " to " << max << "\n";
    std::exit(64);
  }
  return value;
}

// Ends the process after `seconds`, whatever it is doing.
inline void ExitAfter(long seconds, int status) {
  std::thread([seconds, status] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::cerr << "time limit of " << seconds << " s reached\n";
    std::_Exit(status);
  }).detach();
}

}  // namespace bench
