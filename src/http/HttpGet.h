#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// One GET over HTTP/1.1, for a command that asks a running server: connects to
// `address` (an IP address) and `port`, sends the request and reads the whole answer,
// all within `timeout`.
struct THttpGetResult {
  enum class TOutcome { Answered, NotListening, Failed };
  TOutcome Outcome = TOutcome::Failed;
  int Status = 0;
  std::string Body;
  std::string Error;  // why, when not Answered
};
THttpGetResult HttpGet(const std::string& address, std::uint16_t port, const std::string& target,
                       std::chrono::milliseconds timeout);
