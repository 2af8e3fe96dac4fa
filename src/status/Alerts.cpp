/*
 * Turns changes in the run's status into alerts, each said once at its start and once at its end.
 * A thread takes a snapshot every period and passes it to Look, which compares it with what
 * earlier looks remembered: one watch per encoder, and the down-since of the link outage already
 * said. Say gives each alert to the sink and then to the list that Look returns. The mutex guards
 * only the stop flag; the watches have no lock, so two looks must not overlap.
 */
#include "status/Alerts.h"

#include <stdexcept>
#include <utility>

#include "platform/IniFile.h"

namespace {

// Falls back to the position counted from one, so the second encoder without a key coder is "2".
// The problems list and the status page name encoders by the same rule.
std::string EncoderName(const TEncoderState& encoder, std::size_t index) {
  return encoder.KeyCoder.empty() ? std::to_string(index + 1) : encoder.KeyCoder;
}

std::string Minutes(std::chrono::minutes minutes) {
  return std::to_string(minutes.count());
}

}  // namespace

std::string TAlert::LogLine() const {
  const std::string head = Starts ? "告警: " : "告警解除: ";
  switch (Kind) {
    case TAlertKind::EncoderNotAnswering:
      return head + "编码器" + Encoder + (Starts ? "无响应: " + Detail : "已恢复响应");
    case TAlertKind::HostRestarting:
      return head + "编码器" + Encoder + "的主机进程" +
             (Starts ? Minutes(kHostRestartWindow) + "分钟内已重启" +
                           std::to_string(kHostRestarts) + "次, 最近一次原因: " + Detail
                     : Minutes(kHostRestartWindow) + "分钟内未再重启");
    case TAlertKind::FiasLinkDown:
      return head + "FIAS链路" +
             (Starts ? "自" + Detail + "起断开" : "已恢复(自" + Detail + "起断开)");
  }
  return head;
}

std::string TAlert::Text() const {
  const std::string head = Starts ? "doorlock-service: alert: " : "doorlock-service: alert ended: ";
  switch (Kind) {
    case TAlertKind::EncoderNotAnswering:
      return head + "encoder " + Encoder +
             (Starts ? " not answering: " + Detail : " answers again");
    case TAlertKind::HostRestarting:
      return head + "encoder " + Encoder + "'s host process " +
             (Starts ? "restarted " + std::to_string(kHostRestarts) + " times within " +
                           Minutes(kHostRestartWindow) + " minutes, the last for: " + Detail
                     : "not restarted for " + Minutes(kHostRestartWindow) + " minutes");
    case TAlertKind::FiasLinkDown:
      return head + "FIAS link " +
             (Starts ? "down since " + Detail : "linked again (down since " + Detail + ")");
  }
  return head;
}

TAlertOption LoadAlertOption(const std::filesystem::path& optionIni) {
  TAlertOption option;
  const std::int32_t minutes = IniFile(optionIni).ReadInteger(
      "Status", "LinkDownAlertMinutes", static_cast<std::int32_t>(option.LinkDownAlert.count()));
  // Both ends are allowed: 0 and 1440 pass, -1 and 1441 throw.
  if (minutes < 0 || minutes > kMaxLinkDownAlertMinutes)
    throw std::invalid_argument("[Status] LinkDownAlertMinutes: " + std::to_string(minutes) +
                                " is outside 0 to " + std::to_string(kMaxLinkDownAlertMinutes));
  option.LinkDownAlert = std::chrono::minutes(minutes);
  return option;
}

TAlerts::TAlerts(const TRunStatus& status, TAlertOption option, TAlertSink* sink)
    : status_(status), option_(option), sink_(sink) {}

// Joins the thread while the members it uses still exist; destroying a joinable std::thread would
// end the program.
TAlerts::~TAlerts() {
  Stop();
}

void TAlerts::Start(std::chrono::milliseconds period) {
  if (thread_.joinable())
    return;
  // Cleared so that a Start after a Stop works; no thread runs at this point, so no lock is
  // needed.
  stopping_ = false;
  thread_ = std::thread([this, period] { Run(period); });
}

void TAlerts::Stop() {
  {
    // Set under the mutex, so that the thread cannot miss the stop between testing the flag and
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void TAlerts::Run(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // wait_for gives false when the period passes without a stop, so the first look comes one period
  // after Start and a stop ends the wait at once.
  while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
    // Released during the look, so that Stop can set its flag while a snapshot is taken or the
    // sink is at work.
    lock.unlock();
    Look();
    lock.lock();
  }
}

std::vector<TAlert> TAlerts::Look() {
  return Look(status_.Snapshot());
}

std::vector<TAlert> TAlerts::Look(const TRunStatusSnapshot& snapshot) {
  std::vector<TAlert> said;
  const TStatusTime now = snapshot.Now;
  if (encoders_.size() < snapshot.Encoders.size())
    encoders_.resize(snapshot.Encoders.size());
  for (std::size_t i = 0; i < snapshot.Encoders.size(); ++i) {
    const TEncoderState& encoder = snapshot.Encoders[i];
    TEncoderWatch& watch = encoders_[i];
    const std::string name = EncoderName(encoder, i);

    // A host that is down counts as not answering, so going from a lost call to a dead host says
    // nothing new.
    const bool notAnswering = !encoder.HostRunning || encoder.NotAnswering;
    if (notAnswering != watch.NotAnswering) {
      watch.NotAnswering = notAnswering;
      Say(said, {TAlertKind::EncoderNotAnswering, notAnswering, name,
                 notAnswering ? encoder.LastRestartReason : "", now});
    }

    // Each restart counts from the look that first sees it.
    for (; watch.RestartsSeen < encoder.HostRestarts; ++watch.RestartsSeen)
      watch.Restarts.push_back(now);
    // Times are added at the back in order, so the old ones are at the front. A restart seen at
    // 10:00 is gone at a look at 10:15.
    while (!watch.Restarts.empty() && now - watch.Restarts.front() >= kHostRestartWindow)
      watch.Restarts.pop_front();
    // Starts at three restarts in the window but ends only when none is left; falling to two and
    // rising to three again says nothing.
    if (!watch.Restarting && watch.Restarts.size() >= kHostRestarts) {
      watch.Restarting = true;
      Say(said, {TAlertKind::HostRestarting, true, name, encoder.LastRestartReason, now});
    } else if (watch.Restarting && watch.Restarts.empty()) {
      watch.Restarting = false;
      Say(said, {TAlertKind::HostRestarting, false, name, "", now});
    }
  }

  const TFiasState& fias = snapshot.Fias;
  const std::optional<TStatusTime> downSince =
      fias.State == TFiasLinkState::Down ? fias.DownSince : std::nullopt;
  // A drop after the one said (the link was made in between) ends the one said.
  if (linkDownSaid_ && downSince != linkDownSaid_) {
    Say(said, {TAlertKind::FiasLinkDown, false, "", FormatDateTime(*linkDownSaid_), now});
    linkDownSaid_.reset();
  }
  // Reckoned from the drop, not from the look that found it: with 5 minutes and a drop at 10:00,
  // the first look from 10:05 on says it.
  if (!linkDownSaid_ && downSince && now - *downSince >= option_.LinkDownAlert) {
    linkDownSaid_ = downSince;
    Say(said, {TAlertKind::FiasLinkDown, true, "", FormatDateTime(*downSince), now});
  }
  return said;
}

void TAlerts::Say(std::vector<TAlert>& said, TAlert alert) {
  // The sink comes first, because the alert is moved away below.
  if (sink_ != nullptr)
    sink_->Alert(alert);
  said.push_back(std::move(alert));
}
