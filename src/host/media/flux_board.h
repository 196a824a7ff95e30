#pragma once
// The USB protocol of a Greaseweazle flux board, the host's side of it. A
// command is [opcode, length, arguments...], its reply [opcode, ack, ...];
// numbers are little-endian. The board reads and writes a drive's flux as
// a stream of intervals between flux changes, in ticks of its sample clock,
// whose rate only GetInfo tells. What a command's ack means to a drive is
// the medium's to say; what the line or a reply does wrong is a Failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/media/board_line.h"
#include "host/model/diskette_image.h"

namespace mirrox::host {

// The drive bus: each unit its own motor line (a PC's cable), or one motor
// line for all (Shugart).
enum class FluxBus : uint8_t { kIbmPc = 1, kShugart = 2 };

// The board's commands, from its published protocol.
enum BoardCommand : uint8_t {
  kGetInfo = 0,
  kSeek = 2,
  kHead = 3,
  kSetParams = 4,
  kGetParams = 5,
  kMotor = 6,
  kReadFlux = 7,
  kWriteFlux = 8,
  kGetFluxStatus = 9,
  kSelect = 12,
  kDeselect = 13,
  kSetBusType = 14,
  kSetPin = 15,
  kReset = 16,
  kEraseFlux = 17,
  kGetPin = 20,
  kNoClickStep = 22,
};

// The records of a flux stream after its opcode byte 255.
enum FluxOp : uint8_t { kFluxOpIndex = 1, kFluxOpSpace = 2, kFluxOpAstable = 3 };

enum BoardAck : uint8_t {
  kAckOkay = 0,
  kAckBadCommand = 1,
  kAckNoIndex = 2,
  kAckNoTrack0 = 3,
  kAckFluxOverflow = 4,
  kAckFluxUnderflow = 5,
  kAckWriteProtected = 6,
  kAckNoUnit = 7,
  kAckNoBus = 8,
  kAckBadUnit = 9,
  kAckBadPin = 10,
  kAckBadCylinder = 11,
  kAckOutOfSram = 12,
  kAckOutOfFlash = 13,
};

// The ack in words ("flux overflow"); "ack 42" for a code the protocol has not.
std::string AckName(uint8_t ack);
// The status a floppy controller gives for what the ack says of the drive
// (no index: not ready; write protect; no track 0: a failed seek); none for
// an ack that is a fault of the host or the board.
std::optional<uint8_t> DriveStatusOfAck(uint8_t ack);

// The pins of the drive's cable the board reads, low when asserted.
inline constexpr uint8_t kPinIndex = 8;
inline constexpr uint8_t kPinTrack0 = 26;
inline constexpr uint8_t kPinWriteProtect = 28;

// GetInfo's firmware page.
struct BoardInfo {
  uint8_t firmwareMajor = 0;
  uint8_t firmwareMinor = 0;
  bool mainFirmware = false;
  uint8_t maxCommand = 0;
  uint32_t sampleHz = 0;
  uint8_t model = 0;
  uint8_t submodel = 0;
  uint8_t usbSpeed = 0;
};

// The board's drive delays; an older firmware keeps the first five only.
struct DriveDelays {
  uint16_t selectUs = 0;
  uint16_t stepUs = 0;
  uint16_t settleMs = 0;
  uint16_t motorMs = 0;
  uint16_t watchdogMs = 0;
  uint16_t preWriteUs = 0;
  uint16_t postWriteUs = 0;
  uint16_t indexMaskUs = 0;
  uint8_t fields = 0;  // how many of them the board keeps: 5 or 8
};

// An ack, and what came with it when it was Okay.
template <class T>
struct Acked {
  uint8_t ack = kAckOkay;
  T value{};
};

// How often a stream the USB could not keep up with is tried again before
// its overflow or underflow counts, as the board's own tools do.
inline constexpr int kFluxRetries = 5;

class FluxBoard {
 public:
  explicit FluxBoard(std::unique_ptr<BoardLine> line);

  // GetInfo's firmware page, which must come within two seconds as a board
  // sends it: anything else is not a board, and nothing was sent to a drive.
  Result<BoardInfo> Identify();
  const BoardInfo& Info() const { return info_; }

  Result<uint8_t> SetBusType(FluxBus bus);
  Result<uint8_t> Select(uint8_t unit);
  Result<uint8_t> Deselect();
  Result<uint8_t> Motor(uint8_t unit, bool on);
  // The selected drive's head to `cylinder` (signed: a flippy drive reaches
  // below 0); one byte for -128 to 127, two beyond.
  Result<uint8_t> Seek(int cylinder);
  Result<uint8_t> Head(uint8_t head);
  Result<Acked<DriveDelays>> GetDelays();
  Result<uint8_t> SetDelays(const DriveDelays& delays);
  // Flux from wherever the head is, for `ticks` (0: no limit) or until
  // `max_index` index pulses (0: no limit), and the flux status after it.
  Result<Acked<disk::FluxStream>> ReadFlux(uint32_t ticks, uint16_t max_index);
  // Writes the intervals, from the next index pulse when `cue_at_index`,
  // stopping at the one after when `terminate_at_index`; the flux status.
  Result<uint8_t> WriteFlux(std::span<const uint32_t> intervals, bool cue_at_index,
                            bool terminate_at_index);
  Result<uint8_t> EraseFlux(uint32_t ticks);
  Result<uint8_t> FluxStatus();
  // The pin's level (true: high, not asserted).
  Result<Acked<bool>> GetPin(uint8_t pin);
  Result<uint8_t> SetPin(uint8_t pin, bool high);
  // Every state of the board as at power on.
  Result<uint8_t> Reset();
  // A step outward from cylinder 0, which a drive ignores but which clears
  // its disk change; kAckBadCommand, unasked, where the firmware has none.
  Result<uint8_t> NoClickStep();

 private:
  // How long a reply may take: the motor's spin-up, the longest seek and
  // the settling after it, as the board's delays have them, and a margin.
  uint32_t ReplyTimeoutMs() const;
  Result<uint8_t> Command(std::vector<uint8_t> command, uint32_t timeout_ms);
  Result<std::vector<uint8_t>> Receive(size_t bytes, uint32_t timeout_ms);
  Result<std::vector<uint8_t>> ReceiveStream();
  Result<Acked<disk::FluxStream>> ReadFluxOnce(uint32_t ticks, uint16_t max_index);
  Result<uint8_t> WriteFluxOnce(std::span<const uint8_t> stream, bool cue_at_index,
                                bool terminate_at_index);

  std::unique_ptr<BoardLine> line_;
  BoardInfo info_;
  std::optional<DriveDelays> delays_;  // once asked or set
  std::vector<uint8_t> pending_;       // bytes received beyond the last reply
};

// The stream of a read, its closing 0 left off, as intervals and index
// times; a failure for an opcode the stream may not hold or a cut record.
Result<disk::FluxStream> DecodeFluxStream(std::span<const uint8_t> stream, uint32_t sample_hz);
// The stream a write sends, its closing 0 included: a stretch longer than
// the drive keeps without flux changes is written as a no-flux area, and a
// last interval follows that the board cuts short, so that the real last
// one is written whole.
std::vector<uint8_t> EncodeFluxStream(std::span<const uint32_t> intervals, uint32_t sample_hz);

}  // namespace mirrox::host
