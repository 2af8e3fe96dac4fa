#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"

// The state of one run as its parts report it, for the status page, /health,
// /metrics, `doorlock-service status` and the window's status bar.
//
// The parts report what happens where it happens: the encoders' drivers and hosts,
// the request server, the FIAS link and the database. A report takes the status's own
// short lock, copies a few values and returns: it never waits for a reader, and the
// reporters call it without holding a lock of theirs that a card waits for. Readers
// take a snapshot (a copy) and render it outside the lock.
//
// Nothing kept here is a secret: no password, no key, no guest name; an operation is
// known by its name and its room.

// Times are the local wall clock to the second, as in the log.
using TStatusTime = DateTime;

// One operation on an encoder as the status keeps it.
struct TEncoderOperation {
  std::string Name;  // "makecard", "readcard", "deletecard", "opencomm"
  std::string Room;  // the room of a makecard; empty for the others
  TStatusTime Time{};
  bool Ok = false;
  std::string Text;  // why it failed; empty when it succeeded
};

struct TEncoderState {
  std::string KeyCoder;  // the FIAS key coder; empty for the first encoder without FIAS
  std::string Port;      // the port its driver opened last
  bool PortOpen = false;
  bool HostRunning = true;
  std::uint64_t HostRestarts = 0;
  std::string LastRestartReason;
  std::optional<TEncoderOperation> LastOperation;
  std::optional<TEncoderOperation> LastFailure;
  // The operation running now, since when.
  std::optional<TEncoderOperation> Running;
  std::size_t QueueLength = 0;
  // The encoder no longer answers: its last call failed in the host (lost or timed
  // out) and none has succeeded since.
  bool NotAnswering = false;
};

enum class TFiasLinkState { Off, Starting, Linked, Down };

struct TFiasState {
  TFiasLinkState State = TFiasLinkState::Off;
  std::optional<TStatusTime> DownSince;
  std::optional<TStatusTime> LastRecord;  // the last record from the PMS
  std::string LastRecordType;             // its two letters
  std::size_t KeptAnswers = 0;
  std::optional<std::int64_t> ClockDifferenceSeconds;  // the PMS's clock less ours
};

struct TServerState {
  std::optional<std::uint16_t> Port;  // while it listens
  std::size_t OpenConnections = 0;
  std::uint64_t Refusals = 0;
  std::uint64_t Evictions = 0;
};

struct TCardCounts {
  std::string Day;  // yyyymmdd of the counts
  std::uint64_t Cut = 0;
  std::uint64_t Failed = 0;
  std::uint64_t Erased = 0;
};

struct TDatabaseState {
  bool Used = false;  // whether this run keeps a database
  bool Open = false;
  std::string LastError;
  std::optional<TStatusTime> LastErrorTime;
};

struct TRunStatusSnapshot {
  TStatusTime Now{};
  TStatusTime StartTime{};
  std::string Version;
  std::string RunFolder;
  std::optional<std::uint16_t> StatusPort;
  std::vector<TEncoderState> Encoders;
  TFiasState Fias;
  TServerState Server;
  TCardCounts Cards;     // today's
  TCardCounts CardsAll;  // since the start (Day empty)
  TDatabaseState Database;

  // Why the run is not healthy: one reason per encoder that cannot cut cards and per
  // enabled link that is not up; empty when healthy.
  std::vector<std::string> Problems() const;
};

class TRunStatus;

// One encoder's part of the status, which its driver and host client report to. Lives
// as long as its TRunStatus.
class TEncoderStatus {
 public:
  TEncoderStatus(TRunStatus& owner, std::size_t index) : owner_(owner), index_(index) {}

  // The FIAS key coder that names it, once the link's settings are read.
  void KeyCoderIs(const std::string& keyCoder);
  void PortOpened(const std::string& port, bool ok, const std::string& why);
  void PortClosed();
  // An operation starts on the encoder; `room` only for makecard.
  void OperationStarted(const std::string& name, const std::string& room);
  // It ended; `why` says why it failed. Cards are counted by their operations:
  // makecard cut or failed, deletecard erased (`countsCard`: false for the erase that
  // goes before every write).
  void OperationEnded(bool ok, const std::string& why, bool countsCard = true);
  // The host did not answer a call (it died, hung or broke the protocol).
  void HostLost(const std::string& why);
  // A new host replaced one that ended.
  void HostRestarted(const std::string& why);
  // The host could not be started again.
  void HostDown(const std::string& why);

 private:
  TRunStatus& owner_;
  const std::size_t index_;
};

class TRunStatus {
 public:
  using TClock = std::function<TStatusTime()>;

  explicit TRunStatus(std::string version, std::string runFolder, TClock clock = Now);
  TRunStatus(const TRunStatus&) = delete;
  TRunStatus& operator=(const TRunStatus&) = delete;

  // A new encoder, the first one first; lives as long as the status.
  TEncoderStatus& AddEncoder(const std::string& keyCoder);
  // How the encoder's queue is read at a snapshot (the waiting count of its lock).
  void SetQueueProbe(std::size_t encoder, std::function<std::size_t()> probe);

  void ServerListening(std::uint16_t port);
  void ServerStopped();
  void ConnectionOpened();
  void ConnectionClosed();
  void ConnectionRefused();
  void ConnectionEvicted();

  // Starting after Down stays Down (the link is being made again).
  void FiasState(TFiasLinkState state);
  void FiasRecord(const std::string& type, std::optional<std::int64_t> clockDifferenceSeconds);
  void FiasKeptAnswers(std::size_t count);

  void DatabaseOpened(bool ok, const std::string& error);
  void DatabaseFailed(const std::string& error);

  void StatusServing(std::optional<std::uint16_t> port);

  TRunStatusSnapshot Snapshot() const;

 private:
  friend class TEncoderStatus;
  void CountCard(bool cut, bool failed, bool erased);
  std::string Today() const;

  const TClock clock_;
  mutable std::mutex mutex_;
  TRunStatusSnapshot state_;
  std::deque<TEncoderStatus> encoders_;
  std::vector<std::function<std::size_t()>> queueProbes_;
};
