#include "host/fat/times.h"

#include <cstdio>

namespace mirrox::host::fat {

namespace {

constexpr uint16_t kEpochYear = 1980;
constexpr uint8_t kHundredthsPerSecond = 100;
constexpr uint8_t kMostHundredths = 199;

uint8_t DaysIn(uint16_t year, uint8_t month) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<Timestamp> Decoded(uint16_t date, uint16_t time, uint8_t hundredths) {
  if (date == 0) return std::nullopt;
  Timestamp t;
  t.year = static_cast<uint16_t>(kEpochYear + (date >> 9));
  t.month = static_cast<uint8_t>(date >> 5 & 0x0F);
  t.day = static_cast<uint8_t>(date & 0x1F);
  t.hour = static_cast<uint8_t>(time >> 11);
  t.minute = static_cast<uint8_t>(time >> 5 & 0x3F);
  t.second = static_cast<uint8_t>((time & 0x1F) * 2 + hundredths / kHundredthsPerSecond);
  t.hundredths = static_cast<uint8_t>(hundredths % kHundredthsPerSecond);
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysIn(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59 || hundredths > kMostHundredths) {
    return std::nullopt;
  }
  return t;
}

}  // namespace

std::optional<Timestamp> WriteTime(const EntryTimes& times) {
  return Decoded(times.writeDate, times.writeTime, 0);
}

std::optional<Timestamp> CreationTime(const EntryTimes& times) {
  return Decoded(times.createDate, times.createTime, times.createHundredths);
}

std::optional<Timestamp> AccessDate(const EntryTimes& times) {
  return Decoded(times.accessDate, 0, 0);
}

std::string IsoText(const Timestamp& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{t.year},
                unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                unsigned{t.second});
  std::string iso = text;
  if (t.hundredths != 0) {
    std::snprintf(text, sizeof text, ".%02u", unsigned{t.hundredths});
    iso += text;
  }
  return iso;
}

}  // namespace mirrox::host::fat
