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
// LinkTimeoutSeconds (else the connection is dropped and made again). An LS every
// AliveMinutes checks the link (its LA must come within LinkTimeoutSeconds). An LA
// that answers ours is not answered; an unsolicited one is. An LE from the PMS is
// answered with LE, and the connection is made again. DS, DE and LC are ignored, as
// are unknown records and key requests before the link is alive.
//
// Key requests go to the key service; their answers are sent while the link is alive
// and kept until it is again otherwise, so that none is lost to a link that drops.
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
