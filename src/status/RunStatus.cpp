/*
 * Collects what the parts of a run report into one state behind one mutex and hands out copies of
 * it. An encoder reports through its TEncoderStatus, which changes its owner's state at its own
 * index; the server, the link and the database report to TRunStatus itself. Snapshot copies the
 * state and then adds what is worked out at reading time: the queue lengths, the present time and
 * today's card counts.
 */
#include "status/RunStatus.h"

#include <utility>

std::vector<std::string> TRunStatusSnapshot::Problems() const {
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < Encoders.size(); ++i) {
    const TEncoderState& encoder = Encoders[i];
    const std::string name =
        "encoder " + (encoder.KeyCoder.empty() ? std::to_string(i + 1) : encoder.KeyCoder);
    // The first reason that applies is the only one given: an encoder with its host down and its
    // port closed is listed once, for its host.
    if (!encoder.HostRunning)
      problems.push_back(name + ": its host process is not running");
    else if (encoder.NotAnswering)
      problems.push_back(name + ": not answering");
    else if (!encoder.PortOpen)
      problems.push_back(name + ": port " + encoder.Port + " not open");
  }
  // Off is no problem, as the link is not in use; Starting is one, so a run with the link enabled
  // is unhealthy until it first links.
  if (Fias.State == TFiasLinkState::Down || Fias.State == TFiasLinkState::Starting)
    problems.push_back(Fias.State == TFiasLinkState::Down ? "FIAS link down"
                                                          : "FIAS link not linked yet");
  if (Database.Used && !Database.Open)
    problems.push_back("database not open");
  return problems;
}

void TEncoderStatus::KeyCoderIs(const std::string& keyCoder) {
  std::lock_guard lock(owner_.mutex_);
  owner_.state_.Encoders[index_].KeyCoder = keyCoder;
}

// An opening is recorded as an operation that is over at once, without passing through Running. A
// good one leaves LastFailure as it was.
void TEncoderStatus::PortOpened(const std::string& port, bool ok, const std::string& why) {
  std::lock_guard lock(owner_.mutex_);
  TEncoderState& state = owner_.state_.Encoders[index_];
  state.Port = port;
  state.PortOpen = ok;
  const TEncoderOperation operation{"opencomm", "", owner_.clock_(), ok, why};
  state.LastOperation = operation;
  if (!ok)
    state.LastFailure = operation;
}

void TEncoderStatus::PortClosed() {
  std::lock_guard lock(owner_.mutex_);
  owner_.state_.Encoders[index_].PortOpen = false;
}

void TEncoderStatus::OperationStarted(const std::string& name, const std::string& room) {
  std::lock_guard lock(owner_.mutex_);
  // Time is the start while the operation runs, and readers reckon its duration from it; false and
  // the empty text only fill the fields until the end is reported.
  owner_.state_.Encoders[index_].Running =
      TEncoderOperation{name, room, owner_.clock_(), false, ""};
}

void TEncoderStatus::OperationEnded(bool ok, const std::string& why, bool countsCard) {
  std::lock_guard lock(owner_.mutex_);
  TEncoderState& state = owner_.state_.Encoders[index_];
  // An end without a start has no name or room to record, so it changes nothing.
  if (!state.Running)
    return;
  TEncoderOperation operation = std::move(*state.Running);
  // A moved-from optional still holds a value; without the reset the encoder would go on showing
  // as busy.
  state.Running.reset();
  // From here on the time is that of the end.
  operation.Time = owner_.clock_();
  operation.Ok = ok;
  operation.Text = ok ? "" : why;
  if (ok)
    state.NotAnswering = false;
  // CountCard relies on the lock taken above. A makecard raises either the cut or the failed
  // count; a deletecard that fails raises none.
  if (countsCard && operation.Name == "makecard")
    owner_.CountCard(ok, !ok, false);
  if (countsCard && operation.Name == "deletecard" && ok)
    owner_.CountCard(false, false, true);
  // Copied here, before the move below empties it.
  if (!ok)
    state.LastFailure = operation;
  state.LastOperation = std::move(operation);
}

// Leaves HostRunning alone: HostRestarted or HostDown tells what became of the host.
void TEncoderStatus::HostLost(const std::string& why) {
  std::lock_guard lock(owner_.mutex_);
  TEncoderState& state = owner_.state_.Encoders[index_];
  state.NotAnswering = true;
  state.LastRestartReason = why;
}

// NotAnswering stays set if it was: a new host has not yet shown that it can complete an
// operation, and OperationEnded clears the flag at the first success.
void TEncoderStatus::HostRestarted(const std::string& why) {
  std::lock_guard lock(owner_.mutex_);
  TEncoderState& state = owner_.state_.Encoders[index_];
  state.HostRunning = true;
  ++state.HostRestarts;
  state.LastRestartReason = why;
}

void TEncoderStatus::HostDown(const std::string& why) {
  std::lock_guard lock(owner_.mutex_);
  TEncoderState& state = owner_.state_.Encoders[index_];
  state.HostRunning = false;
  state.LastRestartReason = why;
}

TRunStatus::TRunStatus(std::string version, std::string runFolder, TClock clock)
    : clock_(std::move(clock)) {
  // The clock is a member initialised before this body, so it can be called here and in Today.
  state_.StartTime = clock_();
  state_.Version = std::move(version);
  state_.RunFolder = std::move(runFolder);
  state_.Cards.Day = Today();
}

// The state, the probe and the reporter are added under one lock, so that one index fits the three
// lists. The reporters are in a deque because adding at its end leaves references to earlier
// elements valid, and this method hands such references out.
TEncoderStatus& TRunStatus::AddEncoder(const std::string& keyCoder) {
  std::lock_guard lock(mutex_);
  TEncoderState state;
  state.KeyCoder = keyCoder;
  state_.Encoders.push_back(std::move(state));
  queueProbes_.emplace_back();
  return encoders_.emplace_back(*this, encoders_.size());
}

void TRunStatus::SetQueueProbe(std::size_t encoder, std::function<std::size_t()> probe) {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range for an encoder that was not added.
  queueProbes_.at(encoder) = std::move(probe);
}

void TRunStatus::ServerListening(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  state_.Server.Port = port;
}

void TRunStatus::ServerStopped() {
  std::lock_guard lock(mutex_);
  state_.Server.Port.reset();
}

void TRunStatus::ConnectionOpened() {
  std::lock_guard lock(mutex_);
  ++state_.Server.OpenConnections;
}

void TRunStatus::ConnectionClosed() {
  std::lock_guard lock(mutex_);
  // The count is unsigned, so taking one from zero would wrap to a huge number.
  if (state_.Server.OpenConnections > 0)
    --state_.Server.OpenConnections;
}

void TRunStatus::ConnectionRefused() {
  std::lock_guard lock(mutex_);
  ++state_.Server.Refusals;
}

void TRunStatus::ConnectionEvicted() {
  std::lock_guard lock(mutex_);
  ++state_.Server.Evictions;
}

void TRunStatus::FiasState(TFiasLinkState state) {
  std::lock_guard lock(mutex_);
  TFiasState& fias = state_.Fias;
  // A link that dropped stays down, since its drop, while it is being made again.
  if (state == TFiasLinkState::Starting && fias.State == TFiasLinkState::Down)
    return;
  // Only the change to Down sets the time. Down at 10:00, Starting at 10:01 and Down at 10:02
  // leave 10:00.
  if (state == TFiasLinkState::Down && fias.State != TFiasLinkState::Down)
    fias.DownSince = clock_();
  if (state != TFiasLinkState::Down)
    fias.DownSince.reset();
  fias.State = state;
}

void TRunStatus::FiasRecord(const std::string& type,
                            std::optional<std::int64_t> clockDifferenceSeconds) {
  std::lock_guard lock(mutex_);
  state_.Fias.LastRecord = clock_();
  state_.Fias.LastRecordType = type;
  // A record without a difference keeps the last one known.
  if (clockDifferenceSeconds)
    state_.Fias.ClockDifferenceSeconds = clockDifferenceSeconds;
}

void TRunStatus::FiasKeptAnswers(std::size_t count) {
  std::lock_guard lock(mutex_);
  state_.Fias.KeptAnswers = count;
}

void TRunStatus::DatabaseOpened(bool ok, const std::string& error) {
  std::lock_guard lock(mutex_);
  state_.Database.Used = true;
  state_.Database.Open = ok;
  if (!ok) {
    state_.Database.LastError = error;
    state_.Database.LastErrorTime = clock_();
  }
}

// Leaves Open as it was, so an error reported here does not by itself put the database among the
// problems.
void TRunStatus::DatabaseFailed(const std::string& error) {
  std::lock_guard lock(mutex_);
  state_.Database.LastError = error;
  state_.Database.LastErrorTime = clock_();
}

void TRunStatus::StatusServing(std::optional<std::uint16_t> port) {
  std::lock_guard lock(mutex_);
  state_.StatusPort = port;
}

TRunStatusSnapshot TRunStatus::Snapshot() const {
  std::vector<std::function<std::size_t()>> probes;
  TRunStatusSnapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = state_;
    probes = queueProbes_;
  }
  // Outside the status's lock: a probe takes its encoder lock's own short one.
  for (std::size_t i = 0; i < probes.size() && i < snapshot.Encoders.size(); ++i)
    if (probes[i])
      snapshot.Encoders[i].QueueLength = probes[i]();
  snapshot.Now = clock_();
  // CountCard starts a new day only when a card is counted, so after midnight the state may still
  // hold yesterday's numbers. The reader gets zeros for today; the kept state is not touched.
  if (snapshot.Cards.Day != FormatYyyymmdd(snapshot.Now))
    snapshot.Cards = {FormatYyyymmdd(snapshot.Now), 0, 0, 0};
  return snapshot;
}

// The caller holds the mutex; it is not recursive, so it must not be locked again here.
void TRunStatus::CountCard(bool cut, bool failed, bool erased) {
  const std::string today = Today();
  if (state_.Cards.Day != today)
    state_.Cards = {today, 0, 0, 0};
  // The day's counts and the run's counts go up together; only the first are ever set back.
  for (TCardCounts* counts : {&state_.Cards, &state_.CardsAll}) {
    counts->Cut += cut ? 1 : 0;
    counts->Failed += failed ? 1 : 0;
    counts->Erased += erased ? 1 : 0;
  }
}

std::string TRunStatus::Today() const {
  return FormatYyyymmdd(clock_());
}
