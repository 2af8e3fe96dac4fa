#pragma once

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
#include <thread>
#include <vector>

#include "config/FiasOptionUnit.h"
#include "encoder/Encoder.h"
#include "fias/FiasFraming.h"

// An encoder that key requests address by its key coder (KC). Not owned: it outlives
// the service.
struct TFiasEncoder {
  std::string KeyCoder;
  TEncoder* Encoder = nullptr;
};

// Answer statuses (AS) of key answers.
namespace fias_status {
inline constexpr std::string_view Ok = "OK";
inline constexpr std::string_view Unprocessable = "UR";  // cannot be carried out
inline constexpr std::string_view NotFound = "NG";       // unknown room, unknown card
inline constexpr std::string_view Busy = "BY";           // the encoder's queue is full
inline constexpr std::string_view Retry = "RY";          // the encoder failed; may work again
}  // namespace fias_status

// Carries out the PMS's key requests on the encoders and answers each with exactly one
// record: KR (encode a card), KD (erase the card) and KM (refused: a card cannot be
// changed without cutting it again) with a KA, KZ (read the card) with a KZ. Records
// hold the link's bytes; every answer echoes WS and KC byte for byte, and G# when the
// request had one, and carries AS and a clear text CT of at most 40 characters.
//
// A key request carries no check-in time, so each stay's start is kept on this side
// (TDoorlockRecordManager's stays): a new key (KT N) stores the start it cut once the
// card is written, a duplicate (KT D) copies its own stay's (by G#, else by its dates),
// so that a duplicate never shuts out the guest's first card on locks that honour the
// newest start, and a guest in the room now and one whose card was cut ahead keep
// their own. A duplicate whose stay has no stored start is cut from now and stored.
// Without the local database a duplicate is refused. Keys for one room are chosen and
// cut in the order they arrived, on whichever encoder. A departure today whose time
// has passed (day use) is cut until [Fias] DayUseTime. One-shot keys (KT O) and
// several keys at once (K# other than 1) are refused: the encoder makes neither.
//
// KD reads the card first and erases it only when its issue record names the KD's
// room and, when the KD names a reservation (G#), that reservation (with issue records
// off, any card of this hotel), unless [Fias] KeyDelete is
// Acknowledge: then KD is answered OK without touching the encoder.
//
// A request that cannot be carried out (unknown key coder, a mandatory field missing,
// a bad date, an unknown room) is answered at once, on the caller's thread. The others
// wait for their encoder in a queue of their own: one worker thread per encoder takes
// them in arrival order, one at a time, under the encoder's lock, so that requests for
// different encoders run at the same time. A request that finds its encoder's queue
// full is answered BY at once.
class TFiasKeyService {
 public:
  using TAnswer = std::function<void(TFiasRecord)>;

  // How many requests may wait for one encoder (besides the one in progress).
  static constexpr std::size_t kQueueLimit = 8;

  TFiasKeyService(std::vector<TFiasEncoder> encoders, TFiasOption option);
  // Stop, when it has not run.
  ~TFiasKeyService();
  TFiasKeyService(const TFiasKeyService&) = delete;
  TFiasKeyService& operator=(const TFiasKeyService&) = delete;

  // Whether `id` names a key request this service answers (KR, KD, KZ, KM).
  static bool IsKeyRequest(std::string_view id);

  // Takes one key request; `answer` is called exactly once with its answer, from this
  // thread or an encoder's worker (never with a lock of this service held).
  void Submit(const TFiasRecord& request, TAnswer answer);

  // Answers every request still waiting as turned away (RY), waits at most `wait` for
  // those in progress and ends the workers. A request whose encoder call outlives the
  // wait is answered as abandoned (RY) and its worker runs on until the call ends:
  // then false, and this object must live on until Ended says so, or the process ends. Later
  // requests are turned away at once.
  bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds::max());
  // After a stop: whether every worker has ended by now (an abandoned call may end
  // later); those that have are joined. The service may be destroyed when true.
  bool Ended();

 private:
  struct TJob {
    TFiasRecord Request;
    TAnswer Answer;
    // A key's place in its room's order, taken when it arrived.
    TRoomOrder::TTurn Turn;
  };
  struct TWorker {
    TFiasEncoder Encoder;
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
  TFiasRecord CarryOut(const TFiasRecord& request, const TFiasEncoder& encoder,
                       TRoomOrder::TTurn turn);
  TFiasRecord Issue(const TFiasRecord& request, const TFiasEncoder& encoder,
                    TRoomOrder::TTurn turn);
  TFiasRecord Erase(const TFiasRecord& request, const TFiasEncoder& encoder);
  TFiasRecord Read(const TFiasRecord& request, const TFiasEncoder& encoder);
  // Reads the card on the encoder, whose lock the caller holds: nothing when it holds a
  // card of ours, whose number is then in `cardNo`; else the answer that says why not.
  std::optional<TFiasRecord> CardOnEncoder(const TFiasRecord& request, TBaseDoorlock* driver,
                                           std::int64_t& cardNo) const;
  // The answer with the status and clear text given, in the link's code page.
  TFiasRecord Answer(const TFiasRecord& request, std::string_view status,
                     std::string_view clearText) const;
  // A field's data as text.
  std::string Text(const TFiasRecord& request, std::string_view id) const;

  const TFiasOption option_;
  std::vector<std::unique_ptr<TWorker>> workers_;
  std::map<std::string, TWorker*> byKeyCoder_;
  std::mutex stopMutex_;
  bool stopped_ = false;
  // Workers whose encoder call outlived the stop's wait.
  int outlived_ = 0;
};

// The answer record for `request` (KA, or KZ for a KZ) with the echoed fields and the
// status and clear text (UTF-8, written in `codePage`) given, in the order AS, CT, KC,
// WS, G#, DA, TI.
TFiasRecord FiasAnswer(const TFiasRecord& request, std::string_view status,
                       std::string_view clearText, TFiasCodePage codePage);
