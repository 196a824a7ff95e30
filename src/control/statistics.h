#pragma once
// Transfer statistics and elapsed time.

#include <cstdint>
#include <string>

#include "store/track_store.h"

namespace mirrox {

struct Context;

// The tier counters are the track store's; the rest is copy control's.
struct TransferStatistics : TierCounters {
  uint16_t fetchedTotal = 0;
  int32_t phaseStart = 0;
  int32_t readSeconds = 0;
  int32_t writeSeconds = 0;
};

struct TimeParts {
  uint8_t hours, minutes, seconds;
};

int32_t SecondsOfDay(Context& ctx);
int32_t TimeToSeconds(uint8_t hours, uint8_t minutes, uint8_t seconds);
int32_t ElapsedSince(Context& ctx, int32_t start);
TimeParts SplitSeconds(int32_t seconds);
void FillTimeField(std::string& picture, char letter, uint16_t value);
std::string FormatTime(const std::string& picture, int32_t seconds);
void PrintStatistics(Context& ctx);

}  // namespace mirrox
