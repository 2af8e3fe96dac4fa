#pragma once

#include <chrono>
#include <string>

#include "platform/DateTime.h"

// An instant as a wall clock shows it in a zone, with the zone's offset from UTC then.
struct TZonedTime {
  DateTime Local;
  std::chrono::seconds Offset;
};

// The time zone whose wall clock the hotel keeps: the machine's, or one of the IANA
// database named ("Europe/Berlin"). Immutable; may be used from several threads.
class TTimeZone {
 public:
  // The machine's zone for an empty name. Throws std::invalid_argument naming the zone
  // for a name the database does not have, or on a system without the database.
  explicit TTimeZone(const std::string& name = "");

  // The IANA name, empty for the machine's zone.
  const std::string& Name() const { return name_; }

  // The wall clock and offset at `instant`.
  TZonedTime At(std::chrono::sys_seconds instant) const;
  // The instant the wall clock shows `local`: of two (the hour the clocks go back), the
  // earlier; a wall-clock time the zone skips counts with the offset before the skip.
  std::chrono::sys_seconds InstantOf(DateTime local) const;

  // The zone's own, for the system's part of this unit.
  struct TNamedZone;

 private:
  std::string name_;
  const TNamedZone* zone_ = nullptr;
};
