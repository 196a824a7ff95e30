#pragma once
// A flux board and the drives on its cable, as the host keeps them: the
// board's own drive pages tell only the unit selected, and its watchdog
// stops every motor and deselects after a while without a command, so the
// host keeps each unit's state itself. The watchdog is set to the PC's own
// motor-off delay for the run (and put back after it): a drive left alone
// stops as a PC's does, and one that waits at a prompt does not turn on.
// One board serves both drives of a copy; the medium of each shares it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/base/result.h"
#include "host/media/board_line.h"
#include "host/media/flux_board.h"

namespace mirrox::host {

// A drive holds no diskette when a look of more than two revolutions' time
// finds no index: a read without an index limit gets no NoIndex ack.
inline constexpr double kEmptyDriveRevolutions = 2.25;

class BoardDrives {
 public:
  // The board on `line`: identified, its delays known, its bus set and
  // every motor of it off.
  static Result<std::shared_ptr<BoardDrives>> Open(std::unique_ptr<BoardLine> line, FluxBus bus);
  // The board at `device`, opened once for the run and shared by the drives
  // on it.
  static Result<std::shared_ptr<BoardDrives>> Shared(const std::string& device, FluxBus bus);
  // The shared board at `device` if it is open; null if not.
  static std::shared_ptr<BoardDrives> Find(const std::string& device);
  // The run ends: the boards are let go, each closed when its last medium is.
  static void ReleaseShared();

  // Every motor off, no unit selected, the board's delays as they were.
  ~BoardDrives();
  BoardDrives(const BoardDrives&) = delete;
  BoardDrives& operator=(const BoardDrives&) = delete;

  uint32_t SampleHz() const { return board_.Info().sampleHz; }
  // Why the board can no longer be used (it went away, or broke the
  // protocol); empty while it can. Every call fails with it from then on.
  const std::string& Broken() const { return broken_; }

  // The unit ready for a transfer: selected, its motor turning (the other
  // units' stopped where each has its own), its head over `track` (the head's
  // own, counted in its steps) and `head` chosen. The ack of the command the
  // board refused, if one did.
  Result<uint8_t> Reach(uint8_t unit, uint8_t track, uint8_t head);
  // A pin of the unit's drive, with the unit selected.
  Result<Acked<bool>> Pin(uint8_t unit, uint8_t pin);
  // Whether the unit's drive shows an index within `ticks`: a diskette turns.
  Result<bool> Turns(uint8_t unit, uint32_t ticks);
  // Flux from the unit reached last, for `ticks` with no index limit.
  Result<Acked<disk::FluxStream>> Read(uint32_t ticks);
  // A track side written whole, from the index to the next.
  Result<uint8_t> Write(std::span<const uint32_t> intervals);
  void MotorOff(uint8_t unit);

 private:
  BoardDrives(std::unique_ptr<BoardLine> line, FluxBus bus);
  Result<> Start();
  // The board stopped every motor and deselected since the last command.
  bool Quiesced() const;
  template <class T>
  Result<T> Checked(Result<T> result);
  Result<uint8_t> Select(uint8_t unit);
  Result<uint8_t> MotorOn(uint8_t unit);

  struct Unit {
    bool motor = false;
    int track = -1;  // not known
  };

  FluxBoard board_;
  FluxBus bus_;
  DriveDelays found_;  // the board's delays before the run
  bool delays_set_ = false;
  std::map<uint8_t, Unit> units_;
  int selected_ = -1;
  int head_ = -1;
  std::chrono::steady_clock::time_point last_command_;
  std::string broken_;
};

}  // namespace mirrox::host
