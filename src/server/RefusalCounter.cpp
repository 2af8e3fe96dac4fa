/*
 * Turns a stream of refusals into few log lines by keeping a start time and a count per peer.
 * Refused opens or raises a count, Due reports or drops those whose minute has ended, and NextDue
 * tells the caller when to call Due again. Peers beyond the limit share one extra count that
 * follows the same rules.
 */
#include "server/RefusalCounter.h"

#include <algorithm>
#include <utility>

namespace {

const char* const kOtherPeers = "其他地址";

}  // namespace

TRefusalCounter::TRefusalCounter(TClock clock, std::size_t maxPeers, TReason reason)
    : clock_(std::move(clock)), maxPeers_(maxPeers), reason_(reason) {}

std::string TRefusalCounter::FirstLine(const std::string& peer) const {
  switch (reason_) {
    case TReason::NotAllowed:
      break;
    case TReason::OverLimit:
      return "连接数已达上限，拒绝来自" + peer + "的连接";
    case TReason::Evicted:
      return "连接数已达上限，关闭来自" + peer + "的空闲连接";
  }
  return "拒绝来自" + peer + "的连接";
}

std::string TRefusalCounter::CountLine(const std::string& peer, std::size_t refused) const {
  const std::string times = std::to_string(refused) + "次";
  switch (reason_) {
    case TReason::NotAllowed:
      break;
    case TReason::OverLimit:
      return "一分钟内因连接数已达上限拒绝来自" + peer + "的连接" + times;
    case TReason::Evicted:
      return "一分钟内因连接数已达上限关闭来自" + peer + "的空闲连接" + times;
  }
  return "一分钟内拒绝来自" + peer + "的连接" + times;
}

std::optional<std::string> TRefusalCounter::Refused(const std::string& peer) {
  if (const auto found = peers_.find(peer); found != peers_.end()) {
    ++found->second.refused;
    return std::nullopt;
  }
  if (peers_.size() < maxPeers_) {
    // The count starts at 0 because the returned line already reports this refusal.
    peers_.emplace(peer, TCount{clock_(), 0});
    return FirstLine(peer);
  }
  // Reached only by an untracked peer when the map is full; tracked peers still raise their own
  // counts.
  if (others_) {
    ++others_->refused;
    return std::nullopt;
  }
  others_ = TCount{clock_(), 0};
  return FirstLine(peer);
}

std::vector<std::string> TRefusalCounter::Due() {
  std::vector<std::string> lines;
  const TTime now = clock_();
  // Reports the count when its minute has passed; false when it is to be forgotten.
  const auto visit = [&](const std::string& name, TCount& count) {
    // With a first refusal at 0:00 and five more by 1:00, Due at 1:00 reports 5 and restarts the
    // count. If none follow by 2:00, the peer is forgotten.
    if (now < count.since + Period)
      return true;
    if (count.refused == 0)
      return false;
    lines.push_back(CountLine(name, count.refused));
    // The new minute runs from now, not from the old deadline, so a late call cannot make two
    // lines follow closely.
    count = TCount{now, 0};
    return true;
  };
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (visit(it->first, it->second))
      ++it;
    else
      it = peers_.erase(it);
  }
  if (others_ && !visit(kOtherPeers, *others_))
    others_.reset();
  return lines;
}

std::vector<std::string> TRefusalCounter::Flush() {
  std::vector<std::string> lines;
  for (const auto& [peer, count] : peers_) {
    if (count.refused > 0)
      lines.push_back(CountLine(peer, count.refused));
  }
  if (others_ && others_->refused > 0)
    lines.push_back(CountLine(kOtherPeers, others_->refused));
  peers_.clear();
  others_.reset();
  return lines;
}

// Counts without refusals are included, since Due must still run to forget them.
std::optional<TRefusalCounter::TTime> TRefusalCounter::NextDue() const {
  std::optional<TTime> next;
  for (const auto& [peer, count] : peers_)
    next = next ? std::min(*next, count.since + Period) : count.since + Period;
  if (others_)
    next = next ? std::min(*next, others_->since + Period) : others_->since + Period;
  return next;
}
