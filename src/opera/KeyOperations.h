#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

// The key operations as a protocol asks for them: what OPERA Cloud's requests become,
// whatever carries them out (the encoders' workers that the FIAS link uses too).

// Answer statuses, as the FIAS link's AS.
namespace key_status {
inline constexpr std::string_view Ok = "OK";
inline constexpr std::string_view Unprocessable = "UR";  // cannot be carried out
inline constexpr std::string_view NotFound = "NG";       // unknown room, unknown card
inline constexpr std::string_view Busy = "BY";           // the encoder cannot take it in time
inline constexpr std::string_view Retry = "RY";          // the encoder failed; may work again
}  // namespace key_status

enum class TKeyKind {
  New,        // a new card: the stay's start is stored (FIAS KT N)
  Duplicate,  // a copy with the stored start (FIAS KT D)
  Read,       // the card on the encoder and its issue record (FIAS KZ)
  Remove,     // the room's own card on the encoder erased (FIAS KD)
};

struct TKeyRequest {
  TKeyKind Kind = TKeyKind::New;
  // The encoder, by its key coder ([Fias] KeyCoder, [EncoderN] KeyCoder).
  std::string KeyCoder;
  // The PMS's room number, mapped to the lock's room as the FIAS link maps it.
  std::string RoomNumber;
  std::string Reservation;
  std::string GuestName;
  // The hotel's wall clock. A new card or a copy needs the departure; an arrival after
  // today cuts the card ahead.
  std::optional<DateTime> Arrival;
  std::optional<DateTime> Departure;
  // A request that has not reached its encoder by then is answered BY and never cut.
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
};

// A card as its issue record tells it: the card read, or the card just cut.
struct TKeyCard {
  std::int64_t CardNo = 0;
  std::string RoomNumber;
  std::string Reservation;
  std::string GuestName;
  std::optional<DateTime> Start;
  std::optional<DateTime> End;
};

struct TKeyAnswer {
  std::string Status;
  // What the desk reads (UTF-8).
  std::string Text;
  std::optional<TKeyCard> Card;
};

class TKeyOperations {
 public:
  using TAnswer = std::function<void(TKeyAnswer)>;

  virtual ~TKeyOperations() = default;
  // Takes one request; `answer` is called exactly once, from this thread or an
  // encoder's worker.
  virtual void Submit(TKeyRequest request, TAnswer answer) = 0;
};
