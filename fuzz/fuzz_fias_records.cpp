// Bytes arriving on the FIAS link in pieces: the deframer cuts them into records and
// each is parsed. Nothing may crash; a record is at most kFiasMaxRecord bytes, holds no
// STX or ETX and stood framed in the input; the same bytes in one piece give the same
// records and drops as in pieces; a parsed record framed again deframes to the same
// data (without a line end after its last separator) and parses to the same record;
// the lenient reading agrees with the parse on what is sound, and keeps each field ID
// once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "fias/FiasFraming.h"

namespace {

struct Deframed {
  std::vector<std::string> records;
  std::vector<std::string> drops;
};

// Feeds `bytes` to one deframer in pieces of the sizes `nextSize` hands out.
template <typename NextSize>
Deframed Deframe(std::string_view bytes, NextSize nextSize) {
  Deframed out;
  TFiasDeframer deframer([&out](const std::string& reason) { out.drops.push_back(reason); });
  while (!bytes.empty()) {
    const std::size_t n = std::min(nextSize(), bytes.size());
    for (std::string& record : deframer.Feed(bytes.substr(0, n)))
      out.records.push_back(std::move(record));
    bytes.remove_prefix(n);
  }
  return out;
}

bool SameRecord(const TFiasRecord& a, const TFiasRecord& b) {
  return a.Id == b.Id && a.Fields == b.Fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty())
    return 0;
  // The first byte sets the pieces the bytes arrive in: sizes from 1 to 1 + 9 * byte
  // (so up to beyond the longest record), varied from piece to piece.
  const unsigned first = static_cast<unsigned char>(input[0]);
  const std::size_t largest = 1 + 9 * std::size_t(first);
  std::uint32_t state = first * 2654435761u + 1;
  const auto nextSize = [&] {
    state = state * 1664525u + 1013904223u;
    return 1 + std::size_t(state >> 8) % largest;
  };
  const std::string_view stream = input.substr(1);

  const Deframed pieces = Deframe(stream, nextSize);
  const Deframed whole = Deframe(stream, [&] { return stream.size(); });
  if (pieces.records != whole.records)
    FuzzFailure("the records depend on how the bytes were split", input);
  if (pieces.drops != whole.drops)
    FuzzFailure("the drops depend on how the bytes were split", input);

  for (const std::string& record : pieces.records) {
    if (record.size() > kFiasMaxRecord)
      FuzzFailure("a record is longer than kFiasMaxRecord", input);
    if (record.find(kFiasStx) != std::string::npos || record.find(kFiasEtx) != std::string::npos)
      FuzzFailure("a record holds STX or ETX", input);
    if (stream.find(kFiasStx + record + kFiasEtx) == std::string_view::npos)
      FuzzFailure("a record did not stand framed in the input", input);

    const std::optional<TFiasRecord> parsed = ParseFiasRecord(record);
    const TFiasReading reading = ReadFiasRecord(record);
    if (reading.Parsed != parsed.has_value())
      FuzzFailure("the reading and the parse disagree on whether the record is sound", input);
    for (std::size_t i = 0; i < reading.Record.Fields.size(); ++i)
      for (std::size_t k = 0; k < i; ++k)
        if (reading.Record.Fields[i].first == reading.Record.Fields[k].first)
          FuzzFailure("the reading keeps a field ID twice", input);
    if (reading.Fault.empty() != (parsed && SameRecord(*parsed, reading.Record)))
      FuzzFailure("the reading's fault does not match what the parse found", input);
    if (!parsed)
      continue;
    // A line end after the last separator is no part of the record.
    std::string bare = record;
    while (!bare.empty() && (bare.back() == '\r' || bare.back() == '\n'))
      bare.pop_back();
    const std::string framed = FrameFiasRecord(*parsed);
    if (framed != kFiasStx + bare + kFiasEtx)
      FuzzFailure("a parsed record framed again differs from its data", input);
    const Deframed again = Deframe(framed, [&] { return framed.size(); });
    if (again.records != std::vector<std::string>{bare} || !again.drops.empty())
      FuzzFailure("a parsed record framed again does not deframe to its data", input);
    const std::optional<TFiasRecord> reparsed = ParseFiasRecord(again.records.front());
    if (!reparsed || !SameRecord(*parsed, *reparsed))
      FuzzFailure("a parsed record framed again parses differently", input);
  }
  // Any bytes, control bytes too, are read without a crash.
  ReadFiasRecord(stream.substr(0, 2 * kFiasMaxRecord));
  return 0;
}
