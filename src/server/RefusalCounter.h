#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Counts the connections the request server refuses, per peer, and says what to log:
// a peer's first refusal as it happens, then, while the peer goes on being refused, at
// most one line a minute with the number of refusals since the last line. So a peer
// that connects thousands of times a second makes two lines a minute, not thousands.
//
// A peer is tracked from its first refusal; when a minute passes without a further
// refusal it is forgotten, and its next refusal counts as a first again. At most
// `maxPeers` peers are tracked at once; the refusals of any further peer are counted
// together under "其他地址" (after a first line naming the peer that opened the count),
// so a flood from many addresses takes bounded memory.
//
// The lines, for a peer that may not connect (NotAllowed):
//   拒绝来自<address>的连接            a first refusal
//   一分钟内拒绝来自<address>的连接<N>次  N further refusals since the last line
//   一分钟内拒绝来自其他地址的连接<N>次     the same for the untracked peers
// for a connection over the server's connection limits (OverLimit):
//   连接数已达上限，拒绝来自<address>的连接
//   一分钟内因连接数已达上限拒绝来自<address>的连接<N>次
// and for an idle connection closed to make room for a peer holding fewer (Evicted),
// <address> being the peer whose connection was closed:
//   连接数已达上限，关闭来自<address>的空闲连接
//   一分钟内因连接数已达上限关闭来自<address>的空闲连接<N>次
//
// Not safe for use from several threads at once; the caller locks.
class TRefusalCounter {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  using TClock = std::function<TTime()>;

  // Why the connections this counter counts were refused (or closed).
  enum class TReason { NotAllowed, OverLimit, Evicted };

  static constexpr std::chrono::minutes Period{1};
  static constexpr std::size_t DefaultMaxPeers = 256;

  explicit TRefusalCounter(TClock clock = std::chrono::steady_clock::now,
                           std::size_t maxPeers = DefaultMaxPeers,
                           TReason reason = TReason::NotAllowed);

  // Counts one refusal of the peer with this address (as text) now. Returns the line to
  // log at once for a first refusal, and nothing for a counted one.
  std::optional<std::string> Refused(const std::string& peer);

  // The lines due now: one for every count whose minute has passed with refusals in it
  // (its next minute starts now). Forgets the peers whose minute passed without any.
  std::vector<std::string> Due();

  // The lines of every count with refusals not yet logged, whether its minute has passed
  // or not (for a server that stops); then forgets every peer.
  std::vector<std::string> Flush();

  // When Due has something to do next: the end of the earliest minute; nothing when no
  // peer is tracked.
  std::optional<TTime> NextDue() const;

 private:
  struct TCount {
    TTime since;              // the time of the last line
    std::size_t refused = 0;  // refusals since then
  };

  std::string FirstLine(const std::string& peer) const;
  std::string CountLine(const std::string& peer, std::size_t refused) const;

  TClock clock_;
  std::size_t maxPeers_;
  TReason reason_;
  std::map<std::string, TCount> peers_;  // by address, for lines in a steady order
  std::optional<TCount> others_;
};
