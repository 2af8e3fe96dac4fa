#pragma once

// The FIAS link's records on a TCP stream: each record is STX (0x02), its data, ETX
// (0x03); on TCP there is no check byte and no ACK/NAK. A record's data is a two-character
// record ID, `|`, then fields, each a two-character field ID followed directly by its
// data and ended by `|`.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr char kFiasStx = '\x02';
inline constexpr char kFiasEtx = '\x03';
// The longest record data taken; a longer record is dropped.
inline constexpr std::size_t kFiasMaxRecord = 2000;

// Cuts a byte stream into record data: several records may come in one read and one
// record may be split across reads. Bytes outside a record are skipped; an STX inside an
// unfinished record starts a new one, the unfinished one dropped; a record longer than
// kFiasMaxRecord, or holding a control byte other than CR, LF and 0x1C-0x1F, is dropped
// (unless `keepControlBytes`: then such a record is passed on, for the reader to
// answer). Each drop is said through `dropped`.
class TFiasDeframer {
 public:
  using TDropped = std::function<void(const std::string& reason)>;

  explicit TFiasDeframer(TDropped dropped, bool keepControlBytes = false)
      : dropped_(std::move(dropped)), keepControlBytes_(keepControlBytes) {}

  // The data of each record that `bytes` completes, in order.
  std::vector<std::string> Feed(std::string_view bytes);

  // Forgets an unfinished record, as for a new connection.
  void Reset();

 private:
  void Drop(const std::string& reason);

  TDropped dropped_;
  bool keepControlBytes_;
  std::string record_;
  bool inRecord_ = false;
  bool overlong_ = false;
};

// One record: its ID and its fields in the order they came (order carries no meaning;
// an ID may come twice, the first counts).
struct TFiasRecord {
  std::string Id;
  std::vector<std::pair<std::string, std::string>> Fields;

  // The data of the field `id`, or nothing when the record has no such field.
  std::optional<std::string> Field(std::string_view id) const;
};

// The record that `data` (without STX and ETX) holds, or nothing when it is not one: no
// two-character ID followed by `|`, a field shorter than its two-character ID, or data
// not ended by `|` (CR and LF after the last `|` are a line end, not data). Works on
// bytes: `|` always ends a field, also after a byte that would begin a two-byte
// character, so a field cut inside a character never swallows the next one.
std::optional<TFiasRecord> ParseFiasRecord(std::string_view data);

// A record read as far as it can be, with what is wrong with it.
struct TFiasReading {
  // Each field that could be read, in order; with a fault, the ID may be empty (no
  // two-character ID followed by `|`).
  TFiasRecord Record;
  // Whether ParseFiasRecord takes the data (a field that comes twice aside).
  bool Parsed = false;
  // What is wrong, in a few words for the log and the PMS's clear text: no `|` at the
  // end, an empty field (`||`), a one-character field, a control byte, a field that
  // comes twice; empty when nothing is.
  std::string Fault;
};

// Reads `data` (without STX and ETX) leniently: fields too short to have an ID are
// passed over, a last field not ended by `|` is taken as it stands, and a field that
// comes twice counts once (the first).
TFiasReading ReadFiasRecord(std::string_view data);

// Whether `data` holds a control byte a record's data may not (CR, LF and 0x1C-0x1F
// may be there).
bool HasControlByte(std::string_view data);

// The record framed for the link: STX, ID, `|`, each field with its `|`, ETX.
std::string FrameFiasRecord(const TFiasRecord& record);
