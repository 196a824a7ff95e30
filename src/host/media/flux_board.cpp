#include "host/media/flux_board.h"

#include <algorithm>
#include <array>

#include "platform/medium.h"

namespace mirrox::host {

namespace {

// The newest command the host needs of every board.
constexpr uint8_t kNeededCommand = kGetPin;

constexpr uint8_t kFirmwarePage = 0;
constexpr size_t kInfoBytes = 32;
constexpr uint8_t kDelaysParams = 0;
constexpr uint8_t kDelaysBytes = 16;
constexpr uint8_t kOldDelaysBytes = 10;

// Flux stream records.
constexpr uint8_t kEndOfStream = 0;
constexpr uint8_t kLastOneByte = 249;
constexpr uint8_t kFirstTwoByte = 250;
constexpr uint8_t kOpcodeByte = 255;
constexpr uint32_t kTwoByteSpan = 255;
constexpr uint32_t kTwoByteHighs = 5;  // 250 to 254
constexpr uint32_t kN28Limit = 1u << 28;

// A stretch longer than this is a no-flux area, written as flux changes at
// a period no drive resolves; and the sacrificial last interval.
constexpr uint32_t kNoFluxAfterUs = 150;
constexpr uint32_t kNoFluxPeriodNs = 1250;
constexpr uint32_t kLastIntervalUs = 100;

// A board answers GetInfo at once; other replies may wait for a motor to
// spin up and the head to travel, on top of the line's own delays.
constexpr uint32_t kIdentifyTimeoutMs = 2000;
constexpr uint32_t kReplyMarginMs = 2000;
constexpr uint32_t kUnknownDelaysTimeoutMs = 10000;
constexpr uint32_t kLongestSeekSteps = 100;
constexpr uint32_t kUsPerMs = 1000;
constexpr uint32_t kUsPerSecond = 1'000'000;
constexpr uint32_t kNsPerSecond = 1'000'000'000;
// The board gives up a write that found no index after two seconds.
constexpr uint32_t kIndexWaitMs = 2000;

constexpr size_t kChunkBytes = size_t{64} * 1024;

struct AckRow {
  uint8_t ack;
  const char* words;
  std::optional<uint8_t> status;  // none: a fault of the host or the board
};

constexpr std::array<AckRow, 14> kAcks = {{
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
}};

const AckRow* AckRowOf(uint8_t ack) {
  for (const AckRow& row : kAcks) {
    if (row.ack == ack) return &row;
  }
  return nullptr;
}

void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint16_t Get16(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint16_t>(in[at] | in[at + 1] << 8);
}

uint32_t Get32(std::span<const uint8_t> in, size_t at) {
  return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 |
         uint32_t{in[at + 3]} << 24;
}

// A 28-bit number in four bytes, each with its lowest bit set, so that no
// byte of it is 0.
void PutN28(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(1 | value << 1));
  out.push_back(static_cast<uint8_t>(1 | value >> 6));
  out.push_back(static_cast<uint8_t>(1 | value >> 13));
  out.push_back(static_cast<uint8_t>(1 | value >> 20));
}

uint32_t GetN28(std::span<const uint8_t> in, size_t at) {
  return uint32_t{in[at]} >> 1 | uint32_t{in[at + 1] & 0xFEu} << 6 |
         uint32_t{in[at + 2] & 0xFEu} << 13 | uint32_t{in[at + 3] & 0xFEu} << 20;
}

void PutSpace(std::vector<uint8_t>& out, uint64_t ticks) {
  while (ticks > 0) {
    const auto part = static_cast<uint32_t>(std::min<uint64_t>(ticks, kN28Limit - 1));
    out.push_back(kOpcodeByte);
    out.push_back(kFluxOpSpace);
    PutN28(out, part);
    ticks -= part;
  }
}

uint32_t TicksOfUs(uint32_t sample_hz, uint32_t us) {
  return static_cast<uint32_t>(uint64_t{sample_hz} * us / kUsPerSecond);
}

}  // namespace

std::string AckName(uint8_t ack) {
  const AckRow* row = AckRowOf(ack);
  return row ? row->words : "ack " + std::to_string(ack);
}

std::optional<uint8_t> DriveStatusOfAck(uint8_t ack) {
  const AckRow* row = AckRowOf(ack);
  return row ? row->status : std::nullopt;
}

Result<disk::FluxStream> DecodeFluxStream(std::span<const uint8_t> stream, uint32_t sample_hz) {
  disk::FluxStream flux;
  flux.sampleHz = sample_hz;
  flux.intervals.reserve(stream.size());
  uint64_t last_flux = 0;  // ticks from the start to the last flux change
  uint64_t space = 0;      // ticks since it without one
  const Failure cut{"the flux stream ends inside a record"};
  for (size_t at = 0; at < stream.size();) {
    const uint8_t byte = stream[at];
    if (byte == kEndOfStream) return Failure{"a 0 inside the flux stream"};
    uint64_t ticks = byte;
    if (byte == kOpcodeByte) {
      if (at + 6 > stream.size()) return cut;
      const uint8_t op = stream[at + 1];
      const uint32_t value = GetN28(stream, at + 2);
      at += 6;
      if (op == kFluxOpSpace) {
        space += value;
      } else if (op == kFluxOpIndex) {
        flux.indexTicks.push_back(last_flux + space + value);
      } else {
        return Failure{"flux stream opcode " + std::to_string(op)};
      }
      continue;
    }
    if (byte >= kFirstTwoByte) {
      if (at + 2 > stream.size()) return cut;
      ticks = kFirstTwoByte + (byte - kFirstTwoByte) * kTwoByteSpan + stream[at + 1] - 1u;
      ++at;
    }
    ++at;
    ticks += space;
    space = 0;
    last_flux += ticks;
    flux.intervals.push_back(static_cast<uint32_t>(std::min<uint64_t>(ticks, UINT32_MAX)));
  }
  return flux;
}

std::vector<uint8_t> EncodeFluxStream(std::span<const uint32_t> intervals, uint32_t sample_hz) {
  const uint32_t no_flux_after = TicksOfUs(sample_hz, kNoFluxAfterUs);
  const auto no_flux_period =
      static_cast<uint32_t>(uint64_t{sample_hz} * kNoFluxPeriodNs / kNsPerSecond);
  std::vector<uint8_t> out;
  out.reserve(intervals.size() + intervals.size() / 8 + 16);
  const auto put = [&](uint32_t ticks) {
    if (ticks == 0) return;
    if (ticks <= kLastOneByte) {
      out.push_back(static_cast<uint8_t>(ticks));
    } else if (ticks > no_flux_after) {
      PutSpace(out, ticks);
      out.push_back(kOpcodeByte);
      out.push_back(kFluxOpAstable);
      PutN28(out, no_flux_period);
    } else if (const uint32_t high = (ticks - kFirstTwoByte) / kTwoByteSpan; high < kTwoByteHighs) {
      out.push_back(static_cast<uint8_t>(kFirstTwoByte + high));
      out.push_back(static_cast<uint8_t>(1 + (ticks - kFirstTwoByte) % kTwoByteSpan));
    } else {
      PutSpace(out, ticks - kLastOneByte);
      out.push_back(kLastOneByte);
    }
  };
  for (uint32_t ticks : intervals) put(ticks);
  put(TicksOfUs(sample_hz, kLastIntervalUs));
  out.push_back(kEndOfStream);
  return out;
}

FluxBoard::FluxBoard(std::unique_ptr<BoardLine> line) : line_(std::move(line)) {}

Result<std::vector<uint8_t>> FluxBoard::Receive(size_t bytes, uint32_t timeout_ms) {
  std::array<uint8_t, kInfoBytes + 2> chunk{};
  while (pending_.size() < bytes) {
    const Result<size_t> got = line_->Receive(chunk, timeout_ms);
    if (!got) return got.Failed();
    pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + static_cast<long>(*got));
  }
  std::vector<uint8_t> taken(pending_.begin(), pending_.begin() + static_cast<long>(bytes));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(bytes));
  return taken;
}

// The stream up to its closing 0, which is left off.
Result<std::vector<uint8_t>> FluxBoard::ReceiveStream() {
  std::vector<uint8_t> stream = std::move(pending_);
  pending_.clear();
  size_t scanned = 0;
  std::vector<uint8_t> chunk(kChunkBytes);
  for (;;) {
    const auto end = std::find(stream.begin() + static_cast<long>(scanned), stream.end(), 0);
    if (end != stream.end()) {
      pending_.assign(end + 1, stream.end());
      stream.erase(end, stream.end());
      return stream;
    }
    scanned = stream.size();
    const Result<size_t> got = line_->Receive(chunk, ReplyTimeoutMs());
    if (!got) return got.Failed();
    stream.insert(stream.end(), chunk.begin(), chunk.begin() + static_cast<long>(*got));
  }
}

uint32_t FluxBoard::ReplyTimeoutMs() const {
  if (!delays_) return kUnknownDelaysTimeoutMs;
  return kReplyMarginMs + delays_->motorMs + delays_->settleMs +
         kLongestSeekSteps * delays_->stepUs / kUsPerMs;
}

Result<uint8_t> FluxBoard::Command(std::vector<uint8_t> command, uint32_t timeout_ms) {
  command[1] = static_cast<uint8_t>(command.size());
  if (Result<> sent = line_->Send(command); !sent) return sent.Failed();
  const Result<std::vector<uint8_t>> reply = Receive(2, timeout_ms);
  if (!reply) return reply.Failed();
  if ((*reply)[0] != command[0]) {
    return Failure{"the board's reply to command " + std::to_string(command[0]) +
                   " is garbled (it begins " + std::to_string((*reply)[0]) + ")"};
  }
  return (*reply)[1];
}

Result<BoardInfo> FluxBoard::Identify() {
  line_->ClearComms();
  pending_.clear();
  const Result<uint8_t> ack = Command({kGetInfo, 0, kFirmwarePage}, kIdentifyTimeoutMs);
  if (!ack) return Failure{"not a flux board: " + ack.Reason()};
  if (*ack != kAckOkay) return Failure{"not a flux board: GetInfo answered " + AckName(*ack)};
  const Result<std::vector<uint8_t>> page = Receive(kInfoBytes, kIdentifyTimeoutMs);
  if (!page) return Failure{"not a flux board: " + page.Reason()};
  const std::vector<uint8_t>& p = *page;
  BoardInfo info{p[0], p[1], p[2] != 0, p[3], Get32(p, 4), p[8], p[9], p[10]};
  const std::string version =
      std::to_string(info.firmwareMajor) + "." + std::to_string(info.firmwareMinor);
  if (!info.mainFirmware) return Failure{"the board is in its firmware update mode"};
  if (info.maxCommand < kNeededCommand) {
    return Failure{"the board's firmware " + version + " is too old; it needs an update"};
  }
  if (info.sampleHz == 0) return Failure{"not a flux board: it gives no sample clock"};
  info_ = info;
  return info;
}

Result<uint8_t> FluxBoard::SetBusType(FluxBus bus) {
  return Command({kSetBusType, 0, static_cast<uint8_t>(bus)}, ReplyTimeoutMs());
}

Result<uint8_t> FluxBoard::Select(uint8_t unit) {
  return Command({kSelect, 0, unit}, ReplyTimeoutMs());
}

Result<uint8_t> FluxBoard::Deselect() {
  return Command({kDeselect, 0}, ReplyTimeoutMs());
}

Result<uint8_t> FluxBoard::Motor(uint8_t unit, bool on) {
  return Command({kMotor, 0, unit, static_cast<uint8_t>(on)}, ReplyTimeoutMs());
}

Result<uint8_t> FluxBoard::Seek(int cylinder) {
  std::vector<uint8_t> command{kSeek, 0};
  if (cylinder >= INT8_MIN && cylinder <= INT8_MAX) {
    command.push_back(static_cast<uint8_t>(static_cast<int8_t>(cylinder)));
  } else {
    Put16(command, static_cast<uint16_t>(static_cast<int16_t>(cylinder)));
  }
  return Command(std::move(command), ReplyTimeoutMs());
}

Result<uint8_t> FluxBoard::Head(uint8_t head) {
  return Command({kHead, 0, head}, ReplyTimeoutMs());
}

Result<Acked<DriveDelays>> FluxBoard::GetDelays() {
  for (uint8_t bytes : {kDelaysBytes, kOldDelaysBytes}) {
    const Result<uint8_t> ack = Command({kGetParams, 0, kDelaysParams, bytes}, ReplyTimeoutMs());
    if (!ack) return ack.Failed();
    // An older firmware keeps fewer delays and refuses to give more.
    if (*ack == kAckBadCommand && bytes != kOldDelaysBytes) continue;
    if (*ack != kAckOkay) return Acked<DriveDelays>{*ack, {}};
    const Result<std::vector<uint8_t>> got = Receive(bytes, ReplyTimeoutMs());
    if (!got) return got.Failed();
    const std::vector<uint8_t>& d = *got;
    DriveDelays delays{Get16(d, 0), Get16(d, 2), Get16(d, 4), Get16(d, 6), Get16(d, 8)};
    if (bytes == kDelaysBytes) {
      delays.preWriteUs = Get16(d, 10);
      delays.postWriteUs = Get16(d, 12);
      delays.indexMaskUs = Get16(d, 14);
    }
    delays.fields = static_cast<uint8_t>(bytes / 2);
    delays_ = delays;
    return Acked<DriveDelays>{kAckOkay, delays};
  }
  return Acked<DriveDelays>{kAckBadCommand, {}};
}

Result<uint8_t> FluxBoard::SetDelays(const DriveDelays& delays) {
  std::vector<uint8_t> command{kSetParams, 0, kDelaysParams};
  for (uint16_t value :
       {delays.selectUs, delays.stepUs, delays.settleMs, delays.motorMs, delays.watchdogMs,
        delays.preWriteUs, delays.postWriteUs, delays.indexMaskUs}) {
    if (command.size() - 3 >= size_t{delays.fields} * 2) break;
    Put16(command, value);
  }
  Result<uint8_t> ack = Command(std::move(command), ReplyTimeoutMs());
  if (ack && *ack == kAckOkay) delays_ = delays;
  return ack;
}

Result<uint8_t> FluxBoard::FluxStatus() {
  return Command({kGetFluxStatus, 0}, ReplyTimeoutMs());
}

Result<Acked<disk::FluxStream>> FluxBoard::ReadFluxOnce(uint32_t ticks, uint16_t max_index) {
  std::vector<uint8_t> command{kReadFlux, 0};
  Put32(command, ticks);
  Put16(command, max_index);
  const Result<uint8_t> ack = Command(std::move(command), ReplyTimeoutMs());
  if (!ack) return ack.Failed();
  if (*ack != kAckOkay) return Acked<disk::FluxStream>{*ack, {}};
  const Result<std::vector<uint8_t>> stream = ReceiveStream();
  if (!stream) return stream.Failed();
  const Result<uint8_t> status = FluxStatus();
  if (!status) return status.Failed();
  if (*status != kAckOkay) return Acked<disk::FluxStream>{*status, {}};
  Result<disk::FluxStream> flux = DecodeFluxStream(*stream, info_.sampleHz);
  if (!flux) return flux.Failed();
  return Acked<disk::FluxStream>{kAckOkay, std::move(*flux)};
}

Result<Acked<disk::FluxStream>> FluxBoard::ReadFlux(uint32_t ticks, uint16_t max_index) {
  for (int attempt = 0;; ++attempt) {
    Result<Acked<disk::FluxStream>> read = ReadFluxOnce(ticks, max_index);
    if (!read || read->ack != kAckFluxOverflow || attempt == kFluxRetries) return read;
  }
}

Result<uint8_t> FluxBoard::WriteFluxOnce(std::span<const uint8_t> stream, bool cue_at_index,
                                         bool terminate_at_index) {
  Result<uint8_t> ack = Command(
      {kWriteFlux, 0, static_cast<uint8_t>(cue_at_index), static_cast<uint8_t>(terminate_at_index)},
      ReplyTimeoutMs());
  // A write the board refused (write protect) takes no stream.
  if (!ack || *ack != kAckOkay) return ack;
  if (Result<> sent = line_->Send(stream); !sent) return sent.Failed();
  // The board's status byte once the write has ended, then its flux status.
  if (const Result<std::vector<uint8_t>> done = Receive(1, ReplyTimeoutMs() + kIndexWaitMs);
      !done) {
    return done.Failed();
  }
  return FluxStatus();
}

Result<uint8_t> FluxBoard::WriteFlux(std::span<const uint32_t> intervals, bool cue_at_index,
                                     bool terminate_at_index) {
  const std::vector<uint8_t> stream = EncodeFluxStream(intervals, info_.sampleHz);
  for (int attempt = 0;; ++attempt) {
    Result<uint8_t> status = WriteFluxOnce(stream, cue_at_index, terminate_at_index);
    if (!status || *status != kAckFluxUnderflow || attempt == kFluxRetries) return status;
  }
}

Result<uint8_t> FluxBoard::EraseFlux(uint32_t ticks) {
  std::vector<uint8_t> command{kEraseFlux, 0};
  Put32(command, ticks);
  Result<uint8_t> ack = Command(std::move(command), ReplyTimeoutMs());
  if (!ack || *ack != kAckOkay) return ack;
  const uint32_t erase_ms = static_cast<uint32_t>(uint64_t{ticks} * kUsPerMs / info_.sampleHz);
  if (const Result<std::vector<uint8_t>> done = Receive(1, ReplyTimeoutMs() + erase_ms); !done) {
    return done.Failed();
  }
  return FluxStatus();
}

Result<Acked<bool>> FluxBoard::GetPin(uint8_t pin) {
  const Result<uint8_t> ack = Command({kGetPin, 0, pin}, ReplyTimeoutMs());
  if (!ack) return ack.Failed();
  if (*ack != kAckOkay) return Acked<bool>{*ack, false};
  const Result<std::vector<uint8_t>> level = Receive(1, ReplyTimeoutMs());
  if (!level) return level.Failed();
  return Acked<bool>{kAckOkay, (*level)[0] != 0};
}

Result<uint8_t> FluxBoard::SetPin(uint8_t pin, bool high) {
  return Command({kSetPin, 0, pin, static_cast<uint8_t>(high)}, ReplyTimeoutMs());
}

Result<uint8_t> FluxBoard::Reset() {
  return Command({kReset, 0}, ReplyTimeoutMs());
}

Result<uint8_t> FluxBoard::NoClickStep() {
  if (info_.maxCommand < kNoClickStep) return static_cast<uint8_t>(kAckBadCommand);
  return Command({kNoClickStep, 0}, ReplyTimeoutMs());
}

}  // namespace mirrox::host
