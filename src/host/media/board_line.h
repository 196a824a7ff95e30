#pragma once
// The serial line to a flux board (a USB serial device, /dev/ttyACMn): the
// one place where the board's system calls are made, so that tests can put a
// simulated board's pseudo-terminal or a fake line behind the same calls.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/base/result.h"

namespace mirrox::host {

class BoardLine {
 public:
  virtual ~BoardLine() = default;
  // All of `bytes` sent, or why the line failed.
  virtual Result<> Send(std::span<const uint8_t> bytes) = 0;
  // What arrived, at least one byte and at most `into.size()`, waiting up to
  // `timeout_ms` for the first; the failure says whether the line went away
  // or stayed silent.
  virtual Result<size_t> Receive(std::span<uint8_t> into, uint32_t timeout_ms) = 0;
  // Tells the board to drop whatever command or stream it was in the middle
  // of (one a killed program left), and discards what it had sent.
  virtual void ClearComms() = 0;
};

// The device opened for this run alone: exclusive (no other open while the
// run holds it, and an exclusive lock), raw, its settings put back and the
// lock released when the line is closed.
Result<std::unique_ptr<BoardLine>> OpenBoardLine(const std::string& device);

}  // namespace mirrox::host
