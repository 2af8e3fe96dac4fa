#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/FiasOptionUnit.h"
#include "device/BaseDoorlockUnit.h"
#include "device/DeviceLock.h"
#include "messages/FiasFraming.h"

// An encoder that key requests may address by its key coder (KC): its device (null:
// none) and the lock that its operations hold.
struct TFiasEncoder {
  std::string KeyCoder;
  TBaseDoorlock* Device = nullptr;
  TDeviceLock* Lock = nullptr;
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
// changed without cutting it again) with a KA, KZ (read the card) with a KZ. Every
// answer echoes WS and KC byte for byte, and G# when the request had one, and carries
// AS and a clear text CT of at most 40 characters.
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

  // Answers every request still waiting as turned away (RY), waits for those in
  // progress and ends the workers. Later requests are turned away at once.
  void Stop();

 private:
  struct TJob {
    TFiasRecord Request;
    TAnswer Answer;
  };
  struct TWorker {
    TFiasEncoder Encoder;
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<TJob> Queue;
    bool Stopping = false;
    std::thread Thread;
  };

  void Run(TWorker& worker);
  // The answer to `request`, carried out on `encoder` under its lock.
  TFiasRecord CarryOut(const TFiasRecord& request, const TFiasEncoder& encoder);
  TFiasRecord Issue(const TFiasRecord& request, const TFiasEncoder& encoder);
  TFiasRecord Erase(const TFiasRecord& request, const TFiasEncoder& encoder);
  TFiasRecord Read(const TFiasRecord& request, const TFiasEncoder& encoder);
  // The PMS's room number of a room key (building, floor and room codes joined) as the
  // room table gives it; the key itself when no entry makes it.
  std::string RoomNumberOf(const std::string& roomKey) const;

  const TFiasOption option_;
  std::vector<std::unique_ptr<TWorker>> workers_;
  std::map<std::string, TWorker*> byKeyCoder_;
  std::mutex stopMutex_;
  bool stopped_ = false;
};

// The answer record for `request` (KA, or KZ for a KZ) with the echoed fields and the
// status and clear text given, in the order AS, CT, KC, WS, G#, DA, TI.
TFiasRecord FiasAnswer(const TFiasRecord& request, std::string_view status,
                       std::string_view clearText);
