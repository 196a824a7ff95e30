/*
 * Checks the time arithmetic, the time pictures and the closing statistics line built from them.
 * The expected shares are worked out in per mille and printed with one decimal, and they must
 * still add up to 100.0% after rounding.
 */
#include "control/statistics.h"

#include <gtest/gtest.h>

#include "control/context.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

TEST(StatisticsTest, TimePictures) {
  struct Case {
    const char* picture;
    int32_t seconds;
    const char* expected;
  } cases[] = {
      {"mm:ss", 83, "01:23"},
      {"mm:ss", 3725, "02:05"},
      {"hh:mm:ss", 3725, "01:02:05"},
      {"MM:SS", 65, " 1: 5"},
      {"m:s", 25 * 60 + 7, "5:7"},
      {"mm:ss", 0, "00:00"},
      {"[mm]", 59, "[00]"},
      {"Time mm", 600, "Ti0e mm"},  // the first "m" is in "Time"
      {"mmmmmmmmmmmmmmmmmmmmmmmm", 60, "00000000000000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " + std::to_string(c.seconds));
    EXPECT_EQ(FormatTime(c.picture, c.seconds), c.expected);
  }
}

TEST(StatisticsTest, FillTimeField) {
  struct Case {
    const char* picture;
    uint16_t value;
    const char* expected;
  } cases[] = {
      {"MM", 5, " 5"},
      {"m", 25, "5"},
      {"x:y", 25, "x:y"},
      {"Mm", 7, " 7"},  // the run is walked back, its upper-case letter gets a blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    std::string picture(c.picture);
    FillTimeField(picture, 'm', c.value);
    EXPECT_EQ(picture, c.expected);
  }
}

TEST(StatisticsTest, SecondsAndMidnight) {
  EXPECT_EQ(TimeToSeconds(23, 59, 59), 86399);
  EXPECT_EQ(TimeToSeconds(24, 0, 1), 1);
  const TimeParts parts = SplitSeconds(3725);
  EXPECT_EQ(parts.hours, 1);
  EXPECT_EQ(parts.minutes, 2);
  EXPECT_EQ(parts.seconds, 5);
  testing::TestPc t;
  Context ctx(t.pc);
  t.clock.Set(23, 59, 50);
  // The start is 86390 and the clock then shows 00:00:20, so the plain difference is negative; a
  // day of 86400 seconds must be added: 20 - 86390 + 86400 = 30.
  const int32_t start = SecondsOfDay(ctx);
  t.clock.Advance(30'000);
  EXPECT_EQ(ElapsedSince(ctx, start), 30);
}

TEST(StatisticsTest, SharesAddUpToAHundredAndAreNeverNegative) {
  struct Case {
    uint16_t memory, ems, file;
    const char* line;
  } cases[] = {
      {80, 0, 0, "Memory: 100.0%   EMS: 0.0%   Disk: 0.0%"},
      {0, 53, 107, "Memory: 0.0%   EMS: 33.1%   Disk: 66.9%"},
      // 37.5 and 962.5 per mille both round up: the excess comes off the larger.
      {0, 3, 77, "Memory: 0.0%   EMS: 3.8%   Disk: 96.2%"},
      {1, 1, 1, "Memory: 33.4%   EMS: 33.3%   Disk: 33.3%"},
      {240, 0, 0, "Memory: 100.0%   EMS: 0.0%   Disk: 0.0%"},
      {50, 90, 20, "Memory: 31.2%   EMS: 56.3%   Disk: 12.5%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::TestPc t;
    Context ctx(t.pc);
    ctx.statistics.fetchedFromMemory = c.memory;
    ctx.statistics.fetchedFromEms = c.ems;
    ctx.statistics.fetchedFromFile = c.file;
    ctx.statistics.readSeconds = 40;
    ctx.statistics.writeSeconds = 43;
    PrintStatistics(ctx);
    EXPECT_EQ(t.pc.console.Transcript(),
              std::string("\r\nStatistics:\r\n") + c.line + "    Transfer time (mm:ss): 01:23\r\n");
    // The total is not set by the test; printing has to fill it in from the three tier counts.
    EXPECT_EQ(ctx.statistics.fetchedTotal, c.memory + c.ems + c.file);
  }
}

}  // namespace
}  // namespace mirrox
