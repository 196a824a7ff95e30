#pragma once
// A directory entry's times as calendar fields: the write time to 2 seconds,
// the creation time to a hundredth, the access date to the day; local
// wall-clock time with no zone, as the FAT holds it.

#include <cstdint>
#include <optional>
#include <string>

#include "host/fat/listing.h"

namespace mirrox::host::fat {

struct Timestamp {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
  bool operator==(const Timestamp&) const = default;
};

// None where the date was never written (zero) or is no date.
std::optional<Timestamp> WriteTime(const EntryTimes& times);
std::optional<Timestamp> CreationTime(const EntryTimes& times);
std::optional<Timestamp> AccessDate(const EntryTimes& times);

// ISO 8601 without a zone, "2026-12-22T13:05:07", with ".49" where the time
// has hundredths.
std::string IsoText(const Timestamp& time);

}  // namespace mirrox::host::fat
