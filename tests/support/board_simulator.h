#pragma once
// A Greaseweazle flux board with PC drives on its cable, simulated on a
// pseudo-terminal from the board's published protocol: the program opens
// its path as it opens /dev/ttyACM0 and cannot tell the two apart. Each
// drive holds a diskette as flux, one revolution per track side at the
// board's sample clock, which turns at the drive's speed whenever its motor
// runs; a read takes the flux from wherever the head is, with the drive's
// jitter, and weak stretches that read differently each time. Writes
// replace the flux they cover, as a head does. Time is virtual: every wait
// of the drive (rotation, steps, settling, the motor's spin-up, index
// waits) and of the USB line moves the simulator's clock, which the tests
// and the benchmarks read; optionally the host's own time between commands
// counts too, as a drive keeps turning while the host thinks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/model/diskette_image.h"

namespace mirrox::testing {

// One track side's flux: the intervals of one revolution, beginning
// `startTicks` after the index; `weak` stretches (from, to, in ticks after
// the index) read as noise that differs at each pass.
struct SimTrack {
  std::vector<uint32_t> intervals;
  uint32_t startTicks = 0;
  std::vector<std::pair<uint32_t, uint32_t>> weak;
};

// A diskette as the drive's head finds it, by physical track and head.
struct SimDiskette {
  std::map<std::pair<uint8_t, uint8_t>, SimTrack> tracks;
  bool writeProtected = false;
};

// One drive on the cable.
struct SimDrive {
  uint16_t rpm = 300;
  uint8_t lastTrack = 83;  // where the head stops
  std::optional<SimDiskette> diskette;
  // The read channel's jitter: each flux change moves by a normal amount
  // of this deviation at each pass.
  uint32_t jitterNs = 40;
};

struct SimOptions {
  uint32_t sampleHz = 72'000'000;
  uint8_t firmwareMajor = 1;
  uint8_t firmwareMinor = 4;
  uint8_t maxCommand = 22;
  bool newDelays = true;  // eight delays, as newer firmware keeps; else five
  bool jitter = true;     // the drives' read channels jitter, as each drive has it
  // The USB line: a command and its reply take this long; a write's
  // stream must be this far into the board before the write may start.
  uint32_t commandUs = 500;
  uint32_t usbBytesPerSecond = 1'000'000;
  uint32_t prefillBytes = 16 * 1024;
  // The host's time between a reply and its next command moves the clock.
  bool hostTimeCounts = false;
  uint32_t seed = 1;
};

// The board's drive delays, as it has them at power on.
struct SimDelays {
  uint16_t selectUs = 10, stepUs = 10000, settleMs = 15, motorMs = 750, watchdogMs = 10000;
  uint16_t preWriteUs = 100, postWriteUs = 1000, indexMaskUs = 200;
};

// What the tests can make the board do wrong, one command at a time.
struct SimFault {
  uint8_t opcode = 0;
  uint8_t ack = 0;      // the ack it answers instead
  uint32_t times = 1;   // for how many of those commands
  bool status = false;  // a read's or write's flux status rather than its ack
};

class BoardSimulator {
 public:
  explicit BoardSimulator(SimOptions options = {});
  ~BoardSimulator();
  BoardSimulator(const BoardSimulator&) = delete;
  BoardSimulator& operator=(const BoardSimulator&) = delete;

  // The pseudo-terminal's path, as the program names the device.
  const std::string& Path() const { return path_; }

  void Attach(uint8_t unit, SimDrive drive);
  void Insert(uint8_t unit, SimDiskette diskette);
  void Eject(uint8_t unit);
  void Protect(uint8_t unit, bool on);
  // The next `fault.times` commands of that opcode go wrong.
  void Inject(SimFault fault);
  // The board gone from the USB: after this many more commands of `opcode`
  // have begun (a read ends mid-stream, a write while its stream comes in).
  void UnplugDuring(uint8_t opcode, uint32_t after = 0);
  // The device answers nothing at all, as a serial device that is no board.
  void Silence();
  // `act` runs on the board's own thread when the `nth` command of `opcode`
  // (from 1) arrives, before the board takes it.
  void When(uint8_t opcode, uint32_t nth, std::function<void()> act);

  // The virtual clock, in microseconds since the board came up.
  uint64_t ClockUs() const;
  SimDelays Delays() const;
  bool MotorOn(uint8_t unit) const;
  // Whether a program holds the line open (its lock taken).
  bool Held() const;
  uint8_t HighestTrack(uint8_t unit) const;
  uint32_t Commands(uint8_t opcode) const;
  // The flux of a track side as it is now, two revolutions from the index.
  host::disk::FluxStream Flux(uint8_t unit, uint8_t track, uint8_t head) const;
  // The track sides written since the start, in the order written.
  std::vector<std::pair<uint8_t, uint8_t>> Written(uint8_t unit) const;

 private:
  struct Unit {
    SimDrive drive;
    bool attached = false;
    int track = 0;  // where the head is
    bool calibrated = false;
    bool motor = false;
    uint8_t highest = 0;
    std::vector<std::pair<uint8_t, uint8_t>> written;
  };

  void Serve();
  // Bytes from the host: false when the line is gone or the board stops.
  bool Take(size_t bytes, std::vector<uint8_t>& into);
  bool TakeStream(std::vector<uint8_t>& into);
  void Send(const std::vector<uint8_t>& bytes);
  void Command(const std::vector<uint8_t>& command);
  std::optional<uint8_t> Faulted(uint8_t opcode, bool status);
  void Unplug();

  uint8_t Seek(int track);
  void ReadFlux(uint32_t ticks, uint16_t max_index);
  void WriteFlux(bool cue, bool terminate);
  void EraseFlux(uint32_t ticks);
  std::vector<uint8_t> Info(uint8_t page) const;

  Unit* Selected();
  bool Spinning(const Unit& unit) const;
  uint64_t RevolutionTicks(const Unit& unit) const;
  uint64_t TicksOfUs(uint64_t us) const;
  uint64_t NextIndex(const Unit& unit, uint64_t from) const;
  // The flux changes under the head between two times, as the drive gives them.
  std::vector<uint64_t> Changes(const Unit& unit, uint64_t from, uint64_t to);
  void Lay(Unit& unit, uint64_t from, uint64_t to, const std::vector<uint64_t>& changes);
  void Quiesce();

  SimOptions options_;
  std::string path_;
  int master_ = -1;
  int slave_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::mt19937 random_;
  uint64_t now_ = 0;  // ticks of the sample clock
  uint64_t last_command_ = 0;
  uint64_t last_reply_real_ns_ = 0;
  std::map<uint8_t, Unit> units_;
  int selected_ = -1;
  uint8_t bus_ = 0;
  uint8_t head_ = 0;
  uint8_t flux_status_ = 0;
  SimDelays delays_;
  std::vector<SimFault> faults_;
  std::optional<std::pair<uint8_t, uint32_t>> unplug_;
  struct Act {
    uint8_t opcode;
    uint32_t nth;
    std::function<void()> act;
  };
  std::vector<Act> acts_;
  bool silent_ = false;
  bool unplugged_ = false;
  bool cut_ = false;  // the command under way is cut off by an unplug
  std::map<uint8_t, uint32_t> commands_;
  std::vector<uint8_t> input_;
};

}  // namespace mirrox::testing
