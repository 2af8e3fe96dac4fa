#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Cuts requests out of the bytes received on one connection: a request is the bytes
// before the next NUL; the NUL ends it and is not part of it; bytes after it start
// the next request. More than MaxRequestLength bytes before a NUL (or buffered with
// no NUL yet) make the request too long. The buffer never holds more than
// MaxRequestLength + 1 bytes, whatever the peer sends.
class TRequestFramer {
 public:
  static constexpr std::size_t MaxRequestLength = 16384;

  enum class Result { Request, NeedMore, TooLong };

  // Takes the next request out of the buffer when it is complete.
  Result Next(std::string& request);

  // How many bytes may be received now without passing the limit (at least 1 while
  // Next has not reported TooLong).
  std::size_t Room() const { return MaxRequestLength + 1 - buffer_.size(); }
  // Bytes received and not yet taken out as a request.
  std::size_t Buffered() const { return buffer_.size(); }
  // Adds received bytes; at most Room() of them are kept.
  void Append(std::string_view bytes);

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes already known to hold no NUL
};
