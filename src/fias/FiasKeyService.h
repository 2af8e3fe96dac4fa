#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/FiasOptionUnit.h"
#include "fias/FiasFraming.h"
#include "keys/KeyService.h"

// The encoders of the key requests, as the FIAS link names them.
using TFiasEncoder = TKeyEncoder;

// Answer statuses (AS) of key answers.
namespace fias_status = key_status;

// Carries out the PMS's key requests through the key operations (TKeyService) and
// answers each with exactly one record: KR (encode a card), KD (erase the card) and KM
// (refused: a card cannot be changed without cutting it again) with a KA, KZ (read the
// card) with a KZ. Records hold the link's bytes; every answer echoes WS and KC byte
// for byte, and G# when the request had one, and carries AS and a clear text CT of at
// most 40 characters.
//
// What a record lacks or holds wrongly (no KC or WS, KR without KT, RN or GD, an
// unknown key type, a bad date, a one-shot key, several keys, KD without RN) is
// answered here at once; everything the key operations decide (the room, the encoder,
// the card's start) is theirs, the same as for OPERA Cloud's requests.
class TFiasKeyService {
 public:
  using TAnswer = std::function<void(TFiasRecord)>;

  static constexpr std::size_t kQueueLimit = TKeyService::kQueueLimit;

  // On key operations of its own, for `encoders`.
  TFiasKeyService(std::vector<TFiasEncoder> encoders, TFiasOption option);
  // On `keys`, which other protocols share (not owned; outlives this).
  explicit TFiasKeyService(TKeyService& keys);
  TFiasKeyService(const TFiasKeyService&) = delete;
  TFiasKeyService& operator=(const TFiasKeyService&) = delete;

  // Whether `id` names a key request this service answers (KR, KD, KZ, KM).
  static bool IsKeyRequest(std::string_view id);

  // Takes one key request; `answer` is called exactly once with its answer, from this
  // thread or an encoder's worker (never with a lock of this service held).
  void Submit(const TFiasRecord& request, TAnswer answer);

  // The key operations' stop and end (TKeyService::Stop, Ended).
  bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds::max());
  bool Ended();

 private:
  // The answer with the status and clear text given, in the link's code page.
  TFiasRecord Answer(const TFiasRecord& request, std::string_view status,
                     std::string_view clearText) const;
  // A field's data as text.
  std::string Text(const TFiasRecord& request, std::string_view id) const;

  std::unique_ptr<TKeyService> own_;
  TKeyService& keys_;
  const TFiasCodePage codePage_;
};

// The answer record for `request` (KA, or KZ for a KZ) with the echoed fields and the
// status and clear text (UTF-8, written in `codePage`) given, in the order AS, CT, KC,
// WS, G#, DA, TI.
TFiasRecord FiasAnswer(const TFiasRecord& request, std::string_view status,
                       std::string_view clearText, TFiasCodePage codePage);
// The record that answers `request` with `answer` of the key operations: for a KZ that
// read a card, the card's room, reservation, guest and departure.
TFiasRecord FiasAnswer(const TFiasRecord& request, const TKeyAnswer& answer,
                       TFiasCodePage codePage);
