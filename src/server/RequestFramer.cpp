/*
 * Append fills one bounded buffer, and Next cuts at most one request per call from its front.
 */
#include "server/RequestFramer.h"

#include <algorithm>

TRequestFramer::Result TRequestFramer::Next(std::string& request) {
  const std::size_t nul = buffer_.find('\0', scanned_);
  if (nul == std::string::npos) {
    scanned_ = buffer_.size();
    // Exactly 16384 bytes without a NUL still need more, as the next byte may be the NUL.
    return buffer_.size() > MaxRequestLength ? Result::TooLong : Result::NeedMore;
  }
  if (nul > MaxRequestLength)
    return Result::TooLong;
  request.assign(buffer_, 0, nul);
  buffer_.erase(0, nul + 1);
  scanned_ = 0;
  return Result::Request;
}

void TRequestFramer::Append(std::string_view bytes) {
  buffer_.append(bytes.substr(0, std::min(bytes.size(), Room())));
}
