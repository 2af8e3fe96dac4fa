#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "config/FiasOptionUnit.h"
#include "fias/FiasFraming.h"
#include "fias/FiasKeyService.h"
#include "messages/InfoMemo.h"
#include "status/RunStatus.h"

// The link to the PMS's interface program: this interface is the TCP client. It
// connects to [Fias] Host:Port, keeps that one connection open and connects again
// every RetrySeconds while it is refused or after it dropped.
//
// After connecting it waits up to 3 s for the PMS's LS, and sends LS itself when none
// came. Every LS from the PMS, also in the middle of a session, is answered with LD,
// the LRs and LA; the link is alive once the PMS's LA has come back within
// LinkTimeoutSeconds (else the connection is dropped and made again). A PMS that
// answers our LS with LA gets LD, the LRs and LA, and the link is alive; one that does
// not answer it within LinkTimeoutSeconds gets LD, the LRs and LA all the same, and is
// given up only when that is not answered either. An LS every AliveMinutes checks the
// link (its LA must come within LinkTimeoutSeconds). An LA that answers an LS or LA of
// ours is not answered; any other is, at most once an alive period (the rest are
// counted in the log). An LE from the PMS is answered with LE, and the connection is
// made again. DS and DE are ignored, as are unknown records; an LC is logged. With
// [Fias] AuthKey the LD carries RT and the cryptogram CG of the PMS's last LS. The
// PMS's clock (the DA and TI of its LS and LA) is compared with ours; a difference
// beyond ClockToleranceMinutes is logged once a connection.
//
// Key requests go to the key service; one that comes while the link is being started
// waits until it is up. A key request that cannot be read as it stands (no final `|`,
// an empty field, a one-character field, a control byte, a field twice) is answered
// UR when its WS and KC can be read. Answers are sent while the link is alive; each is
// kept until the PMS has sent a record after it was written (so has read past it),
// and an answer not written or not so confirmed when the link drops is kept for the
// next one, unless it grew older than KeptAnswerSeconds or a newer request of the same
// WS and KC came. What is kept, queued and unconfirmed together is bounded (answers
// and bytes): past the bound the link is dropped and the oldest kept answers expire,
// counted in the log now and then, not one line each.
// Every record in and out goes to the log ("FIAS< " and "FIAS> " before its text),
// and each change of the link's state (connecting, linked, lost) is a line in `memo`
// and the log.
//
// All of it runs on a thread of its own.
class TFiasLink {
 public:
  // The waits the link keeps, from the settings; tests make them shorter.
  struct TTimes {
    std::chrono::milliseconds Retry{5000};
    std::chrono::milliseconds LinkStartWait{3000};
    std::chrono::milliseconds LinkTimeout{30000};
    std::chrono::milliseconds Alive{300000};
    std::chrono::milliseconds EndWait{2000};
  };
  static TTimes TimesOf(const TFiasOption& option);

  // `keys` and `memo` (may be null) must outlive the link.
  TFiasLink(TFiasOption option, TTimes times, TFiasKeyService& keys, TInfoMemo* memo);
  // Stop, when it has not run.
  ~TFiasLink();
  TFiasLink(const TFiasLink&) = delete;
  TFiasLink& operator=(const TFiasLink&) = delete;

  // Starts the link's thread, which connects at once.
  void Start();
  // Sends the answers still kept when the link is alive, then LE, waits at most
  // EndWait for the PMS's LE, closes the connection and ends the thread.
  void Stop();

  // Reports the link's state and the PMS's records to `status` (before Start).
  void ReportTo(TRunStatus* status);

  // Whether the link is alive at this moment.
  bool Alive() const { return alive_; }

 private:
  class TEngine;
  std::unique_ptr<TEngine> engine_;
  std::thread thread_;
  std::atomic<bool> alive_{false};
  bool started_ = false;
  bool stopped_ = false;
};
