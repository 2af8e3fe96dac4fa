/*
 * Turns the link's byte stream into records and records back into bytes. Feed keeps a partial
 * record in the object between calls, so one deframer follows one stream, and Reset is what
 * separates two connections. The data it returns suits either ParseFiasRecord, which gives up at
 * the first flaw, or ReadFiasRecord, which carries on and remembers the first fault.
 */
#include "fias/FiasFraming.h"

#include <algorithm>

namespace {

// What a record's data may hold besides printable bytes: CR, LF and FS, GS, RS, US.
bool Allowed(unsigned char byte) {
  // The byte is unsigned so that 0x80 and above, as in two-byte characters, passes here; as a
  // negative char it would fail.
  if (byte >= 0x20 && byte != 0x7F)
    return true;
  return byte == '\r' || byte == '\n' || (byte >= 0x1C && byte <= 0x1F);
}

}  // namespace

void TFiasDeframer::Drop(const std::string& reason) {
  if (dropped_)
    dropped_(reason);
}

void TFiasDeframer::Reset() {
  record_.clear();
  inRecord_ = false;
  overlong_ = false;
}

std::vector<std::string> TFiasDeframer::Feed(std::string_view bytes) {
  std::vector<std::string> records;
  for (const char byte : bytes) {
    if (byte == kFiasStx) {
      if (inRecord_)
        Drop(overlong_
                 ? "a record longer than " + std::to_string(kFiasMaxRecord) + " bytes was dropped"
                 : "an unfinished record was dropped: a new record began (" +
                       std::to_string(record_.size()) + " bytes)");
      inRecord_ = true;
      overlong_ = false;
      record_.clear();
      continue;
    }
    if (!inRecord_)
      continue;  // between records
    if (byte == kFiasEtx) {
      inRecord_ = false;
      if (overlong_) {
        Drop("a record longer than " + std::to_string(kFiasMaxRecord) + " bytes was dropped");
      } else {
        bool clean = true;
        for (const char c : record_)
          clean = clean && Allowed(static_cast<unsigned char>(c));
        if (clean || keepControlBytes_)
          records.push_back(std::move(record_));
        else
          Drop("a record with a control byte in its data was dropped");
      }
      // The string may have been moved from above, which leaves its content unspecified, so it is
      // cleared before the next record uses it.
      record_.clear();
      continue;
    }
    if (overlong_)
      continue;
    // The 2000th byte is still stored; the 2001st sets overlong_, and the rest is skipped until an
    // ETX or STX, where the drop is reported once.
    if (record_.size() == kFiasMaxRecord) {
      overlong_ = true;
      record_.clear();
      continue;
    }
    record_.push_back(byte);
  }
  return records;
}

std::optional<std::string> TFiasRecord::Field(std::string_view id) const {
  for (const auto& [fieldId, data] : Fields)
    if (fieldId == id)
      return data;
  return std::nullopt;
}

std::optional<TFiasRecord> ParseFiasRecord(std::string_view data) {
  // A line end after the last separator (a PMS that writes records as lines).
  while (!data.empty() && (data.back() == '\r' || data.back() == '\n'))
    data.remove_suffix(1);
  if (data.size() < 3 || data[2] != '|')
    return std::nullopt;
  TFiasRecord record;
  record.Id = std::string(data.substr(0, 2));
  std::string_view rest = data.substr(3);
  while (!rest.empty()) {
    const std::size_t end = rest.find('|');
    // The position includes the ID: in "RN101|" it is 5, giving RN and 101; "RN|" gives 2 and
    // empty data, while "R|" gives 1 and is refused.
    if (end == std::string_view::npos || end < 2)
      return std::nullopt;
    record.Fields.emplace_back(std::string(rest.substr(0, 2)),
                               std::string(rest.substr(2, end - 2)));
    rest.remove_prefix(end + 1);
  }
  return record;
}

bool HasControlByte(std::string_view data) {
  for (const char c : data)
    if (!Allowed(static_cast<unsigned char>(c)))
      return true;
  return false;
}

TFiasReading ReadFiasRecord(std::string_view data) {
  TFiasReading reading;
  reading.Parsed = !HasControlByte(data) && ParseFiasRecord(data).has_value();
  const auto fault = [&](std::string what) {
    // Only the first fault is kept, so the order of the checks decides which one is reported.
    if (reading.Fault.empty())
      reading.Fault = std::move(what);
  };
  if (HasControlByte(data))
    fault("含有控制字符");
  while (!data.empty() && (data.back() == '\r' || data.back() == '\n'))
    data.remove_suffix(1);
  if (data.size() < 3 || data[2] != '|') {
    fault("记录开头没有记录类型");
    return reading;
  }
  reading.Record.Id = std::string(data.substr(0, 2));
  std::string_view rest = data.substr(3);
  while (!rest.empty()) {
    std::size_t end = rest.find('|');
    if (end == std::string_view::npos) {
      fault("记录未以|结束");
      end = rest.size();
    }
    const std::string_view field = rest.substr(0, end);
    if (field.empty()) {
      fault("空字段(||)");
    } else if (field.size() < 2) {
      fault("字段名只有一个字符");
    } else if (reading.Record.Field(field.substr(0, 2))) {
      fault("字段" + std::string(field.substr(0, 2)) + "重复");
    } else {
      reading.Record.Fields.emplace_back(std::string(field.substr(0, 2)),
                                         std::string(field.substr(2)));
    }
    // An unended last field has end equal to the size of rest; the min keeps remove_prefix within
    // the view and lets the loop finish.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return reading;
}

// Nothing is escaped, so a separator, STX or ETX inside a field's data would be read as structure
// at the other end.
std::string FrameFiasRecord(const TFiasRecord& record) {
  std::string framed(1, kFiasStx);
  framed += record.Id + '|';
  for (const auto& [id, data] : record.Fields)
    framed += id + data + '|';
  framed += kFiasEtx;
  return framed;
}
