// The flux board's protocol: the stream's records both ways, byte for byte
// as the protocol lays them out, and every command against the simulated
// board on its pseudo-terminal.

#include "host/media/flux_board.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/medium.h"
#include "support/board_simulator.h"

namespace mirrox::host {
namespace {

using testing::BoardSimulator;
using testing::SimDiskette;
using testing::SimDrive;
using testing::SimFault;
using testing::SimOptions;

constexpr uint32_t kSampleHz = 72'000'000;

TEST(FluxStream, EachRecordReadsAsTheProtocolLaysItOut) {
  struct Row {
    const char* name;
    std::vector<uint8_t> stream;
    std::vector<uint32_t> intervals;
    std::vector<uint64_t> index;
  } rows[] = {
      {"one byte each", {1, 100, 249}, {1, 100, 249}, {}},
      {"two bytes: 250 + 0 * 255 + 1 - 1", {250, 1}, {250}, {}},
      {"two bytes, the largest", {254, 255}, {250 + 4 * 255 + 254}, {}},
      // N28 of 1000: 1|(1000<<1), 1|(1000>>6), 1, 1.
      {"space then a flux change", {255, 2, 0xD1, 0x0F, 1, 1, 249}, {1249}, {}},
      {"index between changes", {100, 255, 1, 0x65, 0x01, 1, 1, 100}, {100, 100}, {150}},
      {"index after a space",
       {100, 255, 2, 0xC9, 1, 1, 1, 255, 1, 0x65, 1, 1, 1},
       {100},
       {100 + 100 + 50}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<disk::FluxStream> flux = DecodeFluxStream(row.stream, kSampleHz);
    ASSERT_TRUE(flux) << flux.Reason();
    EXPECT_EQ(flux->intervals, row.intervals);
    EXPECT_EQ(flux->indexTicks, row.index);
    EXPECT_EQ(flux->sampleHz, kSampleHz);
  }
}

TEST(FluxStream, AStreamThatBreaksTheRulesIsRefused) {
  const std::pair<const char*, std::vector<uint8_t>> rows[] = {
      {"astable in a read", {255, 3, 1, 1, 1, 1}},
      {"an unknown opcode", {255, 9, 1, 1, 1, 1}},
      {"cut N28", {255, 1, 1, 1}},
      {"cut two-byte interval", {100, 251}},
      {"a 0 inside", {100, 0, 100}},
  };
  for (const auto& [name, stream] : rows) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DecodeFluxStream(stream, kSampleHz));
  }
}

TEST(FluxStream, AWriteStreamHasEveryLengthItsRecordAndEnds) {
  // At 72 MHz: 150 us is 10800 ticks, the sacrificial last interval 7200.
  const std::vector<uint32_t> intervals = {144, 1000, 1524, 1525, 10800, 20000};
  const std::vector<uint8_t> stream = EncodeFluxStream(intervals, kSampleHz);
  const std::vector<uint8_t> expected = {
      144,                                                       // one byte
      252, 1 + (1000 - 250) % 255,                               // two bytes
      254, 255,                                                  // the largest two-byte one
      255, 2, 1 | (1276 << 1 & 0xFF), 1 | 1276 >> 6, 1, 1, 249,  // space, then 249
      255, 2, 1 | (10551 << 1 & 0xFF), 1 | (10551 >> 6 & 0xFF), 1 | 10551 >> 13, 1, 249,
      // A no-flux area: the space, then changes every 1.25 us (90 ticks).
      255, 2, 1 | (20000 << 1 & 0xFF), 1 | (20000 >> 6 & 0xFF), 1 | 20000 >> 13, 1, 255, 3,
      1 | (90 << 1 & 0xFF), 1 | 90 >> 6, 1, 1,
      // 100 us that the board cuts short.
      255, 2, 1 | ((7200 - 249) << 1 & 0xFF), 1 | ((7200 - 249) >> 6 & 0xFF), 1, 1, 249, 0};
  EXPECT_EQ(stream, expected);
}

TEST(AckMeaning, EachAckIsADriveStatusOrAHostFaultInWords) {
  struct Row {
    uint8_t ack;
    const char* words;
    std::optional<uint8_t> status;
  } rows[] = {
      {kAckOkay, "okay", platform::kStatusOk},
      {kAckBadCommand, "bad command", std::nullopt},
      {kAckNoIndex, "no index", platform::kStatusNotReady},
      {kAckNoTrack0, "no track 0", platform::kStatusSeekFailure},
      {kAckFluxOverflow, "flux overflow", std::nullopt},
      {kAckFluxUnderflow, "flux underflow", std::nullopt},
      {kAckWriteProtected, "write protected", platform::kStatusWriteProtected},
      {kAckNoUnit, "no drive selected", std::nullopt},
      {kAckNoBus, "no bus type set", std::nullopt},
      {kAckBadUnit, "no such drive unit", std::nullopt},
      {kAckBadPin, "no such pin", std::nullopt},
      {kAckBadCylinder, "bad cylinder", platform::kStatusSeekFailure},
      {kAckOutOfSram, "out of SRAM", std::nullopt},
      {kAckOutOfFlash, "out of flash", std::nullopt},
      {14, "ack 14", std::nullopt},
      {255, "ack 255", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words);
    EXPECT_EQ(AckName(row.ack), row.words);
    EXPECT_EQ(DriveStatusOfAck(row.ack), row.status);
  }
}

// A diskette whose every track side is flux changes 4 us apart.
SimDiskette EvenDiskette() {
  SimDiskette diskette;
  const uint32_t rev = kSampleHz / 5;
  for (uint8_t track = 0; track < 84; ++track) {
    for (uint8_t head = 0; head < 2; ++head) {
      diskette.tracks[{track, head}].intervals.assign(rev / 288, 288);
    }
  }
  return diskette;
}

class BoardProtocol : public ::testing::Test {
 protected:
  explicit BoardProtocol(SimOptions options = NoJitter()) : simulator(options) {
    simulator.Attach(0, SimDrive{});
    simulator.Insert(0, EvenDiskette());
  }
  static SimOptions NoJitter() {
    SimOptions options;
    options.jitter = false;
    return options;
  }
  FluxBoard Open() {
    Result<std::unique_ptr<BoardLine>> line = OpenBoardLine(simulator.Path());
    EXPECT_TRUE(line) << line.Reason();
    return FluxBoard(std::move(*line));
  }
  // The board identified, its bus set, drive 0 selected and turning.
  FluxBoard Ready() {
    FluxBoard board = Open();
    EXPECT_TRUE(board.Identify());
    EXPECT_TRUE(board.GetDelays());
    EXPECT_EQ(*board.SetBusType(FluxBus::kIbmPc), kAckOkay);
    EXPECT_EQ(*board.Select(0), kAckOkay);
    EXPECT_EQ(*board.Motor(0, true), kAckOkay);
    return board;
  }
  BoardSimulator simulator;
};

TEST_F(BoardProtocol, GetInfoGivesTheBoardsOwnSampleClock) {
  FluxBoard board = Open();
  const Result<BoardInfo> info = board.Identify();
  ASSERT_TRUE(info) << info.Reason();
  EXPECT_EQ(info->sampleHz, kSampleHz);
  EXPECT_EQ(info->firmwareMajor, 1);
  EXPECT_EQ(info->firmwareMinor, 4);
  EXPECT_TRUE(info->mainFirmware);
  EXPECT_EQ(info->maxCommand, 22);
}

TEST_F(BoardProtocol, CommandsNeedTheBusAndAUnitOnIt) {
  FluxBoard board = Open();
  ASSERT_TRUE(board.Identify());
  EXPECT_EQ(*board.Select(0), kAckNoBus);
  EXPECT_EQ(*board.Seek(0), kAckNoUnit);
  EXPECT_EQ(*board.SetBusType(FluxBus::kIbmPc), kAckOkay);
  EXPECT_EQ(*board.Select(2), kAckBadUnit);
  EXPECT_EQ(*board.Motor(2, true), kAckBadUnit);
  EXPECT_EQ(*board.SetBusType(FluxBus::kShugart), kAckOkay);
  EXPECT_EQ(*board.Select(2), kAckOkay);
  // Unit 1 has no drive: track 0 never shows.
  EXPECT_EQ(*board.Select(1), kAckOkay);
  EXPECT_EQ(*board.Seek(3), kAckNoTrack0);
  EXPECT_EQ(*board.Deselect(), kAckOkay);
  EXPECT_EQ(*board.Reset(), kAckOkay);
  EXPECT_EQ(*board.Select(0), kAckNoBus);
}

TEST_F(BoardProtocol, SeeksTakeTheOneAndTheTwoByteForm) {
  FluxBoard board = Ready();
  const struct {
    int cylinder;
    uint8_t ack;
  } rows[] = {{0, kAckOkay},         {79, kAckOkay},  {127, kAckOkay},
              {-1, kAckBadCylinder}, {200, kAckOkay}, {-200, kAckBadCylinder},
              {300, kAckBadCylinder}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cylinder);
    EXPECT_EQ(*board.Seek(row.cylinder), row.ack);
  }
  EXPECT_EQ(simulator.HighestTrack(0), 200);
  EXPECT_EQ(*board.Head(1), kAckOkay);
  EXPECT_EQ(*board.Head(2), kAckBadCommand);
}

TEST_F(BoardProtocol, PinsTellTrack0AndWriteProtect) {
  FluxBoard board = Ready();
  ASSERT_EQ(*board.Seek(0), kAckOkay);
  EXPECT_FALSE(board.GetPin(kPinTrack0)->value);
  EXPECT_TRUE(board.GetPin(kPinWriteProtect)->value);
  ASSERT_EQ(*board.Seek(5), kAckOkay);
  EXPECT_TRUE(board.GetPin(kPinTrack0)->value);
  simulator.Protect(0, true);
  EXPECT_FALSE(board.GetPin(kPinWriteProtect)->value);
  EXPECT_EQ(board.GetPin(99)->ack, kAckBadPin);
  EXPECT_EQ(*board.SetPin(2, true), kAckBadPin);
  EXPECT_EQ(*board.NoClickStep(), kAckOkay);
  EXPECT_FALSE(board.GetPin(kPinTrack0)->value);
}

TEST_F(BoardProtocol, DelaysAreReadAndSetWhole) {
  FluxBoard board = Ready();
  const Result<Acked<DriveDelays>> delays = board.GetDelays();
  ASSERT_TRUE(delays);
  EXPECT_EQ(delays->value.fields, 8);
  EXPECT_EQ(delays->value.motorMs, 750);
  DriveDelays faster = delays->value;
  faster.stepUs = 3000;
  faster.indexMaskUs = 123;
  EXPECT_EQ(*board.SetDelays(faster), kAckOkay);
  EXPECT_EQ(board.GetDelays()->value.stepUs, 3000);
  EXPECT_EQ(board.GetDelays()->value.indexMaskUs, 123);
}

TEST_F(BoardProtocol, AReadTakesTheFluxFromWhereverTheHeadIs) {
  FluxBoard board = Ready();
  ASSERT_EQ(*board.Seek(10), kAckOkay);
  const uint32_t rev = kSampleHz / 5;
  const Result<Acked<disk::FluxStream>> read = board.ReadFlux(rev + rev / 10, 0);
  ASSERT_TRUE(read) << read.Reason();
  ASSERT_EQ(read->ack, kAckOkay);
  const disk::FluxStream& flux = read->value;
  EXPECT_EQ(flux.sampleHz, kSampleHz);
  ASSERT_GE(flux.indexTicks.size(), 1u);
  EXPECT_LE(flux.indexTicks.size(), 2u);
  ASSERT_GT(flux.intervals.size(), 2u);
  // Every interval but the first (from the read's start) is the track's.
  for (size_t i = 1; i < flux.intervals.size(); ++i) ASSERT_EQ(flux.intervals[i], 288u) << i;
  const uint64_t total = std::accumulate(flux.intervals.begin(), flux.intervals.end(), uint64_t{0});
  EXPECT_LE(total, rev + rev / 10);
  EXPECT_GT(total, rev + rev / 10 - 300);
  // Index limits: two pulses and a little after.
  const Result<Acked<disk::FluxStream>> two = board.ReadFlux(0, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->value.indexTicks.size(), 2u);
}

TEST_F(BoardProtocol, AnEmptyDriveGivesNoIndex) {
  FluxBoard board = Ready();
  simulator.Eject(0);
  const Result<Acked<disk::FluxStream>> timed = board.ReadFlux(kSampleHz / 2, 0);
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->ack, kAckOkay);
  EXPECT_TRUE(timed->value.indexTicks.empty());
  EXPECT_TRUE(timed->value.intervals.empty());
  EXPECT_EQ(board.ReadFlux(0, 1)->ack, kAckNoIndex);
}

TEST_F(BoardProtocol, AWriteFromTheIndexReadsBack) {
  FluxBoard board = Ready();
  ASSERT_EQ(*board.Seek(3), kAckOkay);
  ASSERT_EQ(*board.Head(1), kAckOkay);
  const uint32_t rev = kSampleHz / 5;
  std::vector<uint32_t> pattern;
  for (uint32_t total = 0; total + 432 < rev - 1000; total += 432) pattern.push_back(432);
  ASSERT_EQ(*board.WriteFlux(pattern, true, true), kAckOkay);
  EXPECT_EQ(simulator.Written(0), (std::vector<std::pair<uint8_t, uint8_t>>{{3, 1}}));
  const disk::FluxStream flux = simulator.Flux(0, 3, 1);
  ASSERT_GE(flux.intervals.size(), pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) ASSERT_EQ(flux.intervals[i], 432u) << i;
  // Erased: no flux left on the side.
  ASSERT_EQ(*board.EraseFlux(rev + 1000), kAckOkay);
  EXPECT_TRUE(simulator.Flux(0, 3, 1).intervals.empty());
  simulator.Protect(0, true);
  EXPECT_EQ(*board.WriteFlux(pattern, true, true), kAckWriteProtected);
  EXPECT_EQ(*board.EraseFlux(1000), kAckWriteProtected);
}

TEST_F(BoardProtocol, OverflowsAndUnderflowsAreTriedAgainFiveTimes) {
  FluxBoard board = Ready();
  const uint32_t reads = simulator.Commands(7);
  simulator.Inject({7, kAckFluxOverflow, 5, true});
  const Result<Acked<disk::FluxStream>> read = board.ReadFlux(kSampleHz / 5, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ack, kAckOkay);
  EXPECT_EQ(simulator.Commands(7), reads + 6);
  simulator.Inject({7, kAckFluxOverflow, 6, true});
  EXPECT_EQ(board.ReadFlux(kSampleHz / 5, 0)->ack, kAckFluxOverflow);
  EXPECT_EQ(simulator.Commands(7), reads + 12);
  const std::vector<uint32_t> pattern(1000, 288);
  simulator.Inject({8, kAckFluxUnderflow, 5, true});
  EXPECT_EQ(*board.WriteFlux(pattern, true, true), kAckOkay);
  simulator.Inject({8, kAckFluxUnderflow, 6, true});
  EXPECT_EQ(*board.WriteFlux(pattern, true, true), kAckFluxUnderflow);
  EXPECT_EQ(simulator.Commands(8), 12u);
}

TEST_F(BoardProtocol, TheLineIsTheRunsAloneUntilItCloses) {
  {
    FluxBoard board = Open();
    EXPECT_TRUE(simulator.Held());
    const Result<std::unique_ptr<BoardLine>> second = OpenBoardLine(simulator.Path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.Reason(), "in use by another program");
  }
  EXPECT_FALSE(simulator.Held());
  EXPECT_TRUE(OpenBoardLine(simulator.Path()));
  EXPECT_EQ(OpenBoardLine("/dev/null").Reason(), "not a serial device");
}

TEST_F(BoardProtocol, ABoardThatGoesAwayFailsTheCommand) {
  FluxBoard board = Ready();
  simulator.UnplugDuring(7);
  const Result<Acked<disk::FluxStream>> read = board.ReadFlux(kSampleHz / 5, 0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.Reason().rfind("the board went away: ", 0), 0u) << read.Reason();
  EXPECT_FALSE(board.Seek(1));
}

TEST(BoardIdentity, ADeviceThatIsNoBoardIsRefused) {
  BoardSimulator silent;
  silent.Silence();
  Result<std::unique_ptr<BoardLine>> line = OpenBoardLine(silent.Path());
  ASSERT_TRUE(line);
  FluxBoard board(std::move(*line));
  EXPECT_EQ(board.Identify().Reason(), "not a flux board: no answer within 2 s");

  SimOptions old;
  old.maxCommand = 19;
  old.firmwareMajor = 0;
  old.firmwareMinor = 27;
  BoardSimulator too_old(old);
  Result<std::unique_ptr<BoardLine>> old_line = OpenBoardLine(too_old.Path());
  ASSERT_TRUE(old_line);
  FluxBoard old_board(std::move(*old_line));
  EXPECT_EQ(old_board.Identify().Reason(),
            "the board's firmware 0.27 is too old; it needs an update");
}

class OldBoardProtocol : public BoardProtocol {
 protected:
  OldBoardProtocol() : BoardProtocol(OldFirmware()) {}
  static SimOptions OldFirmware() {
    SimOptions options = NoJitter();
    options.maxCommand = 21;
    options.newDelays = false;
    options.sampleHz = 84'000'000;
    return options;
  }
};

TEST_F(OldBoardProtocol, AnOlderFirmwareKeepsFiveDelaysAndNoClickStep) {
  FluxBoard board = Ready();
  EXPECT_EQ(board.Info().sampleHz, 84'000'000u);
  const Result<Acked<DriveDelays>> delays = board.GetDelays();
  ASSERT_TRUE(delays);
  EXPECT_EQ(delays->ack, kAckOkay);
  EXPECT_EQ(delays->value.fields, 5);
  EXPECT_EQ(delays->value.settleMs, 15);
  DriveDelays slower = delays->value;
  slower.settleMs = 20;
  EXPECT_EQ(*board.SetDelays(slower), kAckOkay);
  EXPECT_EQ(board.GetDelays()->value.settleMs, 20);
  EXPECT_EQ(*board.NoClickStep(), kAckBadCommand);
  EXPECT_EQ(simulator.Commands(22), 0u);
}

}  // namespace
}  // namespace mirrox::host
