#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/FiasOptionUnit.h"
#include "encoder/Encoder.h"
#include "encoder/RoomOrder.h"
#include "platform/DateTime.h"

// An encoder that key requests address by its key coder (FIAS's KC, OPERA Cloud's
// encoderId). Not owned: it outlives the service.
struct TKeyEncoder {
  std::string KeyCoder;
  TEncoder* Encoder = nullptr;
};

// Answer statuses, as FIAS's AS and OPERA Cloud's responseCode name them.
namespace key_status {
inline constexpr std::string_view Ok = "OK";
inline constexpr std::string_view Unprocessable = "UR";  // cannot be carried out
inline constexpr std::string_view NotFound = "NG";       // unknown room, unknown card
inline constexpr std::string_view Busy = "BY";           // the encoder cannot take it (in time)
inline constexpr std::string_view Retry = "RY";          // the encoder failed; may work again
}  // namespace key_status

enum class TKeyKind {
  New,        // a new key set for the stay: the card's start is stored as the stay's
  Duplicate,  // a copy with the stay's stored start
  Read,       // the card on the encoder and its issue record
  Remove,     // the room's own card on the encoder erased
};

// Who carries a request out once it was submitted: its encoder's worker, as it
// reaches the encoder, or nobody once the caller who waits for it has withdrawn it.
// Shared by both; the first to act decides.
class TKeyClaim {
 public:
  // The worker, right before the encoder: false when the request was withdrawn (it is
  // then answered BY and never carried out).
  bool Start();
  // The caller that waits no longer: false when the request has reached its encoder
  // already (its real answer comes when the call ends).
  bool Withdraw();

 private:
  enum TState { Waiting, Started, Withdrawn };
  std::atomic<int> state_{Waiting};
};

// One key action as a PMS asks for it, whatever protocol carried it.
struct TKeyRequest {
  TKeyKind Kind = TKeyKind::New;
  std::string KeyCoder;
  // The PMS's room number, mapped to the lock's room by [FiasRooms] and the rule.
  std::string RoomNumber;
  std::string Reservation;  // empty: none
  std::string GuestName;
  // The hotel's wall clock. New and Duplicate need the departure (date and time); an
  // arrival day after today cuts the card ahead.
  std::optional<DateTime> Arrival;
  std::optional<DateTime> Departure;
  // A request that has not reached its encoder by then is answered BY and never cut.
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
  // When given: a request withdrawn before it reached its encoder is never carried out.
  std::shared_ptr<TKeyClaim> Claim;
};

// A card as its issue record tells it.
struct TKeyCard {
  std::int64_t CardNo = 0;
  std::string RoomNumber;  // the PMS's
  std::string Reservation;
  std::string GuestName;
  std::optional<DateTime> Start;
  std::optional<DateTime> End;
};

struct TKeyAnswer {
  std::string Status;  // one of key_status; empty: no answer (yet)
  std::string Text;    // what the desk reads, UTF-8
  // Read: the card read; New and Duplicate: the card cut.
  std::optional<TKeyCard> Card;
};

// The key operations on the encoders, the same for every protocol that asks for them
// (the FIAS link, OPERA Cloud), so that two protocols can never disagree about a card.
//
// A key request carries no check-in time, so each stay's start is kept on this side
// (TDoorlockRecordManager's stays): a new key stores the start it cut once the card is
// written, a duplicate copies its own stay's (by reservation, else by its dates), so
// that a duplicate never shuts out the guest's first card on locks that honour the
// newest start, and a guest in the room now and one whose card was cut ahead keep
// their own. A duplicate whose stay has no stored start is cut from now and stored.
// Without the local database a duplicate is refused. Keys for one room are chosen and
// cut in the order they arrived, on whichever encoder. A departure today whose time
// has passed (day use) is cut until [Fias] DayUseTime. The encoder refuses a card that
// could never open.
//
// Remove reads the card first and erases it only when its issue record names the
// request's room and, when the request names a reservation, that reservation (with
// issue records off, any card of this hotel), unless [Fias] KeyDelete is Acknowledge:
// then it is answered OK without touching the encoder.
//
// A request that cannot be carried out (unknown key coder, a missing departure, an
// unknown room) is answered at once, on the caller's thread. The others wait for their
// encoder in a queue of their own: one worker thread per encoder takes them in arrival
// order, one at a time, under the encoder's lock, so that requests for different
// encoders run at the same time. A request that finds its encoder's queue full, or
// whose deadline passes before it reaches its encoder, is answered BY.
// What a protocol asks of the key operations (TKeyService; a test's stand-in).
class TKeyOperations {
 public:
  using TAnswer = std::function<void(TKeyAnswer)>;

  virtual ~TKeyOperations() = default;
  // Takes one request; `answer` is called exactly once with its answer, from this
  // thread or an encoder's worker (never with a lock of the operations held).
  virtual void Submit(TKeyRequest request, TAnswer answer) = 0;
};

class TKeyService : public TKeyOperations {
 public:
  // How many requests may wait for one encoder (besides the one in progress).
  static constexpr std::size_t kQueueLimit = 8;

  TKeyService(std::vector<TKeyEncoder> encoders, TFiasOption option);
  // Stop, when it has not run.
  ~TKeyService();
  TKeyService(const TKeyService&) = delete;
  TKeyService& operator=(const TKeyService&) = delete;

  const TFiasOption& Option() const { return option_; }

  void Submit(TKeyRequest request, TAnswer answer) override;

  // Answers every request still waiting as turned away (RY), waits at most `wait` for
  // those in progress and ends the workers. A request whose encoder call outlives the
  // wait is answered as abandoned (RY) and its worker runs on until the call ends:
  // then false, and this object must live on until Ended says so, or the process ends.
  // Later requests are turned away at once.
  bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds::max());
  // After a stop: whether every worker has ended by now (an abandoned call may end
  // later); those that have are joined. The service may be destroyed when true.
  bool Ended();

 private:
  struct TJob {
    TKeyRequest Request;
    TAnswer Answer;
    // A new key's or duplicate's place in its room's order, taken when it arrived.
    TRoomOrder::TTurn Turn;
  };
  struct TWorker {
    TKeyEncoder Encoder;
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<TJob> Queue;
    // The request on the encoder now; its answer is taken by whoever answers first,
    // the worker or a stop that gave up waiting.
    std::optional<TJob> Current;
    bool Stopping = false;
    bool Ended = false;
    std::condition_variable EndedWake;
    std::thread Thread;
  };

  void Run(TWorker& worker);
  // The answer to `request`, carried out on `encoder` under its lock.
  TKeyAnswer CarryOut(const TKeyRequest& request, const TKeyEncoder& encoder,
                      TRoomOrder::TTurn turn);
  TKeyAnswer Issue(const TKeyRequest& request, const TKeyEncoder& encoder, TRoomOrder::TTurn turn);
  TKeyAnswer Remove(const TKeyRequest& request, const TKeyEncoder& encoder);
  TKeyAnswer Read(const TKeyEncoder& encoder);
  // Reads the card on the encoder, whose lock the caller holds: nothing when it holds a
  // card of ours, whose number is then in `cardNo`; else the answer that says why not.
  std::optional<TKeyAnswer> CardOnEncoder(TBaseDoorlock* driver, std::int64_t& cardNo) const;

  const TFiasOption option_;
  std::vector<std::unique_ptr<TWorker>> workers_;
  std::map<std::string, TWorker*> byKeyCoder_;
  std::mutex stopMutex_;
  bool stopped_ = false;
  // Workers whose encoder call outlived the stop's wait.
  int outlived_ = 0;
};
