#include "control/statistics.h"

#include "control/context.h"
#include "shared/screen.h"

namespace mirrox {

namespace {
constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kPermille = 1000;  // a whole, in tenths of a per cent
// A time picture, and the field a value is right-aligned in, are this long.
constexpr size_t kPictureChars = 20;
// Letters of a picture match in either case: they differ in this bit.
constexpr char kCaseBit = 0x20;

int32_t RoundedPermille(uint16_t part, uint16_t total) {
  // Halves away from zero, in whole numbers: (2 p 1000 + t) / 2 t.
  return (2 * int32_t{part} * kPermille + total) / (2 * int32_t{total});
}

// The three shares in tenths of a per cent; they add up to kPermille.
struct Shares {
  int32_t memory, ems, disk;
};

std::string Tenths(int32_t permille) {
  return std::to_string(permille / 10) + "." + std::to_string(permille % 10);
}
Shares ComputeShares(TransferStatistics& statistics) {
  statistics.fetchedTotal = static_cast<uint16_t>(
      statistics.fetchedFromMemory + statistics.fetchedFromEms + statistics.fetchedFromFile);
  if (statistics.fetchedTotal == 0) return {kPermille, 0, 0};
  int32_t ems = RoundedPermille(statistics.fetchedFromEms, statistics.fetchedTotal);
  int32_t file = RoundedPermille(statistics.fetchedFromFile, statistics.fetchedTotal);
  // Two halves rounded up can pass the whole; a share of fetches is never negative.
  if (const int32_t excess = ems + file - kPermille; excess > 0) {
    (ems > file ? ems : file) -= excess;
  }
  return {kPermille - ems - file, ems, file};
}

}  // namespace

int32_t SecondsOfDay(Context& ctx) {
  const platform::TimeOfDay now = ctx.pc.dos.GetTime();
  return TimeToSeconds(now.hours, now.minutes, now.seconds);
}

int32_t TimeToSeconds(uint8_t hours, uint8_t minutes, uint8_t seconds) {
  return ((hours % 24) * 3600 + minutes * 60 + seconds) % kSecondsPerDay;
}

int32_t ElapsedSince(Context& ctx, int32_t start) {
  int32_t elapsed = SecondsOfDay(ctx) - start;
  if (elapsed < 0) elapsed += kSecondsPerDay;
  return elapsed;
}

TimeParts SplitSeconds(int32_t seconds) {
  const auto hours = static_cast<uint8_t>(seconds / 3600);
  seconds -= hours * 3600;
  const auto minutes = static_cast<uint8_t>(seconds / 60);
  seconds -= minutes * 60;
  return {hours, minutes, static_cast<uint8_t>(seconds)};
}

void FillTimeField(std::string& picture, char letter, uint16_t value) {
  const char lower = static_cast<char>(letter | kCaseBit);
  const char upper = static_cast<char>(letter & ~kCaseBit);
  size_t position = picture.find(lower);
  if (position == std::string::npos) position = picture.find(upper);
  if (position == std::string::npos) return;
  while (position + 1 < picture.size() && (picture[position + 1] | kCaseBit) == lower) ++position;
  std::string field = std::to_string(value);
  field.insert(0, kPictureChars - field.size(), ' ');
  size_t source = field.size();
  for (size_t at = position + 1; at-- > 0 && source > 0;) {
    if ((picture[at] | kCaseBit) != lower) break;
    const char digit = field[--source];
    picture[at] = (digit == ' ' && picture[at] >= 'a') ? '0' : digit;
  }
}

std::string FormatTime(const std::string& picture, int32_t seconds) {
  std::string result = picture.substr(0, kPictureChars);
  const TimeParts parts = SplitSeconds(seconds);
  FillTimeField(result, 'h', parts.hours);
  FillTimeField(result, 'm', parts.minutes);
  FillTimeField(result, 's', parts.seconds);
  return result;
}

void PrintStatistics(Context& ctx) {
  const Shares shares = ComputeShares(ctx.statistics);
  WriteLn(ctx.pc, "\r\nStatistics:");
  WriteLn(ctx.pc,
          "Memory: " + Tenths(shares.memory) + "%   EMS: " + Tenths(shares.ems) +
              "%   Disk: " + Tenths(shares.disk) + "%    Transfer time (mm:ss): " +
              FormatTime("mm:ss", ctx.statistics.readSeconds + ctx.statistics.writeSeconds));
}

}  // namespace mirrox
