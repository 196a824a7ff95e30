#include "support/board_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "host/media/flux_board.h"

namespace mirrox::testing {

namespace {

// The board's commands, acks and flux records, as the protocol numbers them.
using namespace host;

enum : uint8_t { kBusNone = 0, kBusIbmPc = 1, kBusShugart = 2 };

constexpr uint8_t kInfoFirmware = 0;
constexpr uint8_t kInfoBandwidth = 1;
constexpr uint8_t kInfoCurrentDrive = 7;
constexpr size_t kInfoBytes = 32;
constexpr uint8_t kHardwareModel = 4;  // a V4 board
constexpr uint8_t kPinIndex = 8, kPinTrk0 = 26, kPinWrprot = 28;
constexpr int kCalibrationSteps = 256;
constexpr int kHighestCylinder = 255;
constexpr uint64_t kNoIndexTimeoutUs = 2'000'000;
constexpr uint64_t kIdleSpaceUs = 400, kSpaceUs = 200;  // the firmware's long-gap records
constexpr uint64_t kLingerUs = 500;
constexpr uint64_t kMinPulseNs = 800;
// A read without either limit runs until the host gives up; the simulator
// stops it here.
constexpr uint64_t kUnlimitedReadUs = 20'000'000;

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
  return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 |
         uint32_t{in[at + 3]} << 24;
}
void PutN28(std::vector<uint8_t>& out, uint64_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift : {-1, 6, 13, 20}) {
    const uint32_t part = shift < 0 ? v << 1 : v >> shift;
    out.push_back(static_cast<uint8_t>(1 | (part & 0xFF)));
  }
}
uint32_t TakeN28(const std::vector<uint8_t>& in, size_t at) {
  return (in[at] >> 1) | uint32_t{in[at + 1] & 0xFEu} << 6 | uint32_t{in[at + 2] & 0xFEu} << 13 |
         uint32_t{in[at + 3] & 0xFEu} << 20;
}

uint64_t RealNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The stream the board sends for flux changes and index pulses at `from`
// on: intervals from the last change, long silences as space records.
class ReadStream {
 public:
  ReadStream(uint64_t from, uint64_t idle, uint64_t space)
      : cursor_(from), idle_(idle), space_(space) {}
  void Change(uint64_t at) {
    Idle(at);
    const uint64_t ticks = at - cursor_;
    cursor_ = at;
    if (ticks == 0) return;
    if (ticks < 250) {
      out_.push_back(static_cast<uint8_t>(ticks));
    } else if (const uint64_t high = (ticks - 250) / 255; high < 5) {
      out_.push_back(static_cast<uint8_t>(250 + high));
      out_.push_back(static_cast<uint8_t>(1 + (ticks - 250) % 255));
    } else {
      Op(kFluxOpSpace, ticks - 249);
      out_.push_back(249);
    }
  }
  void Index(uint64_t at) {
    Idle(at);
    Op(kFluxOpIndex, at - cursor_);
  }
  std::vector<uint8_t> End(uint64_t at) {
    Idle(at);
    out_.push_back(0);
    return std::move(out_);
  }

 private:
  void Op(uint8_t op, uint64_t value) {
    out_.push_back(0xFF);
    out_.push_back(op);
    PutN28(out_, value);
  }
  void Idle(uint64_t until) {
    while (until - cursor_ > idle_) {
      Op(kFluxOpSpace, space_);
      cursor_ += space_;
    }
  }
  uint64_t cursor_, idle_, space_;
  std::vector<uint8_t> out_;
};

}  // namespace

BoardSimulator::BoardSimulator(SimOptions options) : options_(options), random_(options.seed) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
  path_ = ::ptsname(master_);
  // Held open here too, so that a host closing it does not hang the line up.
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  ::tcgetattr(slave_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { Serve(); });
}

BoardSimulator::~BoardSimulator() {
  stopping_ = true;
  thread_.join();
  if (master_ >= 0) ::close(master_);
  ::close(slave_);
}

void BoardSimulator::Attach(uint8_t unit, SimDrive drive) {
  std::lock_guard lock(mutex_);
  Unit& u = units_[unit];
  u.drive = std::move(drive);
  u.attached = true;
  u.track = 1 + static_cast<int>(random_() % 10);  // wherever the head was left
}

void BoardSimulator::Insert(uint8_t unit, SimDiskette diskette) {
  std::lock_guard lock(mutex_);
  units_[unit].drive.diskette = std::move(diskette);
}

void BoardSimulator::Eject(uint8_t unit) {
  std::lock_guard lock(mutex_);
  units_[unit].drive.diskette.reset();
}

void BoardSimulator::Protect(uint8_t unit, bool on) {
  std::lock_guard lock(mutex_);
  if (units_[unit].drive.diskette) units_[unit].drive.diskette->writeProtected = on;
}

void BoardSimulator::Inject(SimFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

void BoardSimulator::UnplugDuring(uint8_t opcode, uint32_t after) {
  std::lock_guard lock(mutex_);
  unplug_ = std::pair(opcode, after);
}

void BoardSimulator::When(uint8_t opcode, uint32_t nth, std::function<void()> act) {
  std::lock_guard lock(mutex_);
  acts_.push_back({opcode, nth, std::move(act)});
}

void BoardSimulator::Silence() {
  std::lock_guard lock(mutex_);
  silent_ = true;
}

uint64_t BoardSimulator::ClockUs() const {
  std::lock_guard lock(mutex_);
  return now_ * 1'000'000 / options_.sampleHz;
}

SimDelays BoardSimulator::Delays() const {
  std::lock_guard lock(mutex_);
  return delays_;
}

bool BoardSimulator::MotorOn(uint8_t unit) const {
  std::lock_guard lock(mutex_);
  auto it = units_.find(unit);
  return it != units_.end() && it->second.motor;
}

bool BoardSimulator::Held() const {
  // The host's exclusive mode on the terminal, or its lock, which this
  // descriptor then cannot take.
  int exclusive = 0;
  if (::ioctl(slave_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return true;
  if (::flock(slave_, LOCK_EX | LOCK_NB) != 0) return true;
  ::flock(slave_, LOCK_UN);
  return false;
}

uint8_t BoardSimulator::HighestTrack(uint8_t unit) const {
  std::lock_guard lock(mutex_);
  auto it = units_.find(unit);
  return it == units_.end() ? 0 : it->second.highest;
}

uint32_t BoardSimulator::Commands(uint8_t opcode) const {
  std::lock_guard lock(mutex_);
  auto it = commands_.find(opcode);
  return it == commands_.end() ? 0 : it->second;
}

std::vector<std::pair<uint8_t, uint8_t>> BoardSimulator::Written(uint8_t unit) const {
  std::lock_guard lock(mutex_);
  auto it = units_.find(unit);
  return it == units_.end() ? std::vector<std::pair<uint8_t, uint8_t>>{} : it->second.written;
}

host::disk::FluxStream BoardSimulator::Flux(uint8_t unit, uint8_t track, uint8_t head) const {
  std::lock_guard lock(mutex_);
  host::disk::FluxStream flux;
  flux.sampleHz = options_.sampleHz;
  auto it = units_.find(unit);
  if (it == units_.end() || !it->second.drive.diskette) return flux;
  const Unit& u = it->second;
  const uint64_t rev = RevolutionTicks(u);
  const auto side = u.drive.diskette->tracks.find({track, head});
  flux.indexTicks = {0, rev, 2 * rev};
  if (side == u.drive.diskette->tracks.end()) return flux;
  std::vector<uint64_t> angles;
  uint64_t at = side->second.startTicks;
  for (uint32_t interval : side->second.intervals) {
    at += interval;
    angles.push_back(at % rev);
  }
  std::sort(angles.begin(), angles.end());
  uint64_t last = 0;
  for (uint64_t turn = 0; turn < 2; ++turn) {
    for (uint64_t angle : angles) {
      flux.intervals.push_back(static_cast<uint32_t>(turn * rev + angle - last));
      last = turn * rev + angle;
    }
  }
  return flux;
}

// ---- the line ----

bool BoardSimulator::Take(size_t bytes, std::vector<uint8_t>& into) {
  while (input_.size() < bytes) {
    if (stopping_ || unplugged_) return false;
    pollfd watched{master_, POLLIN, 0};
    mutex_.unlock();
    const int ready = ::poll(&watched, 1, 20);
    mutex_.lock();
    if (ready <= 0) continue;
    uint8_t chunk[65536];
    const ssize_t got = ::read(master_, chunk, sizeof chunk);
    if (got > 0) input_.insert(input_.end(), chunk, chunk + got);
  }
  into.assign(input_.begin(), input_.begin() + static_cast<long>(bytes));
  input_.erase(input_.begin(), input_.begin() + static_cast<long>(bytes));
  return true;
}

bool BoardSimulator::TakeStream(std::vector<uint8_t>& into) {
  into.clear();
  for (;;) {
    auto end = std::find(input_.begin(), input_.end(), 0);
    if (end != input_.end()) {
      into.insert(into.end(), input_.begin(), end);
      input_.erase(input_.begin(), end + 1);
      return true;
    }
    into.insert(into.end(), input_.begin(), input_.end());
    input_.clear();
    if (cut_ && !into.empty()) {
      // Gone while the stream comes in.
      Unplug();
      return false;
    }
    std::vector<uint8_t> one;
    if (!Take(1, one)) return false;
    input_.insert(input_.begin(), one.begin(), one.end());
  }
}

void BoardSimulator::Send(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size() && !stopping_ && !unplugged_) {
    const ssize_t sent = ::write(master_, bytes.data() + at, bytes.size() - at);
    if (sent > 0) {
      at += static_cast<size_t>(sent);
      continue;
    }
    pollfd watched{master_, POLLOUT, 0};
    mutex_.unlock();
    ::poll(&watched, 1, 20);
    mutex_.lock();
  }
  last_reply_real_ns_ = RealNs();
}

void BoardSimulator::Unplug() {
  unplugged_ = true;
  for (auto& [number, unit] : units_) unit.motor = false;
  ::close(master_);
  master_ = -1;
}

void BoardSimulator::Serve() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (unplugged_) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lock.lock();
      continue;
    }
    std::vector<uint8_t> head;
    if (!Take(2, head)) continue;
    std::vector<uint8_t> rest;
    const size_t length = std::max<size_t>(head[1], 2);
    if (!Take(length - 2, rest)) continue;
    head.insert(head.end(), rest.begin(), rest.end());
    if (silent_) continue;
    if (options_.hostTimeCounts && last_reply_real_ns_ != 0) {
      now_ += (RealNs() - last_reply_real_ns_) * options_.sampleHz / 1'000'000'000;
    }
    Command(head);
  }
}

std::optional<uint8_t> BoardSimulator::Faulted(uint8_t opcode, bool status) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->opcode != opcode || it->status != status) continue;
    const uint8_t ack = it->ack;
    if (--it->times == 0) faults_.erase(it);
    return ack;
  }
  return std::nullopt;
}

// ---- the drives ----

BoardSimulator::Unit* BoardSimulator::Selected() {
  auto it = units_.find(static_cast<uint8_t>(selected_));
  return selected_ < 0 || it == units_.end() ? nullptr : &it->second;
}

bool BoardSimulator::Spinning(const Unit& unit) const {
  const bool motor = bus_ == kBusShugart ? units_.count(0) && units_.at(0).motor : unit.motor;
  return unit.attached && motor && unit.drive.diskette.has_value();
}

uint64_t BoardSimulator::TicksOfUs(uint64_t us) const {
  return us * options_.sampleHz / 1'000'000;
}

uint64_t BoardSimulator::RevolutionTicks(const Unit& unit) const {
  return uint64_t{options_.sampleHz} * 60 / unit.drive.rpm;
}

uint64_t BoardSimulator::NextIndex(const Unit& unit, uint64_t from) const {
  const uint64_t rev = RevolutionTicks(unit);
  return (from + rev - 1) / rev * rev;
}

std::vector<uint64_t> BoardSimulator::Changes(const Unit& unit, uint64_t from, uint64_t to) {
  std::vector<uint64_t> changes;
  if (!Spinning(unit)) return changes;
  const auto side = unit.drive.diskette->tracks.find({static_cast<uint8_t>(unit.track), head_});
  if (side == unit.drive.diskette->tracks.end()) return changes;
  const SimTrack& track = side->second;
  const uint64_t rev = RevolutionTicks(unit);
  const double deviation_ns = options_.jitter ? unit.drive.jitterNs : 0;
  std::normal_distribution<double> jitter(0.0, deviation_ns * options_.sampleHz / 1e9);
  // A stretch may run across the index.
  const auto weak = [&track](uint64_t angle) {
    return std::any_of(track.weak.begin(), track.weak.end(), [angle](const auto& w) {
      return w.first <= w.second ? angle >= w.first && angle < w.second
                                 : angle >= w.first || angle < w.second;
    });
  };
  std::uniform_real_distribution<double> noise(-0.45, 0.45);
  for (uint64_t turn = from / rev; turn * rev < to; ++turn) {
    uint64_t at = track.startTicks;
    uint64_t previous = at;
    for (uint32_t interval : track.intervals) {
      at += interval;
      const uint64_t angle = at % rev;
      double moved = jitter(random_);
      // A weak stretch: each pass puts its changes somewhere else.
      if (weak(angle)) moved += noise(random_) * static_cast<double>(at - previous);
      previous = at;
      const auto when = static_cast<int64_t>(turn * rev + angle) + std::llround(moved);
      if (when >= static_cast<int64_t>(from) && when < static_cast<int64_t>(to)) {
        changes.push_back(static_cast<uint64_t>(when));
      }
    }
  }
  std::sort(changes.begin(), changes.end());
  return changes;
}

// What the head laid down between two times replaces what was there.
void BoardSimulator::Lay(Unit& unit, uint64_t from, uint64_t to,
                         const std::vector<uint64_t>& changes) {
  if (!unit.drive.diskette || to <= from) return;
  const uint64_t rev = RevolutionTicks(unit);
  SimTrack& track = unit.drive.diskette->tracks[{static_cast<uint8_t>(unit.track), head_}];
  std::vector<uint64_t> angles;
  uint64_t at = track.startTicks;
  const bool whole = to - from >= rev;
  const uint64_t start = from % rev;
  const auto covered = [&](uint64_t angle) {
    return whole || (angle + rev - start) % rev < to - from;
  };
  for (uint32_t interval : track.intervals) {
    at += interval;
    if (!covered(at % rev)) angles.push_back(at % rev);
  }
  for (uint64_t change : changes) {
    if (change >= from && change < to && (!whole || change >= to - rev)) {
      angles.push_back(change % rev);
    }
  }
  std::sort(angles.begin(), angles.end());
  std::erase_if(track.weak, [&](const auto& w) { return covered(w.first) || covered(w.second); });
  track.intervals.clear();
  track.startTicks = 0;
  uint64_t last = 0;
  for (uint64_t angle : angles) {
    if (angle == last && !track.intervals.empty()) continue;
    track.intervals.push_back(static_cast<uint32_t>(angle - last));
    last = angle;
  }
}

void BoardSimulator::Quiesce() {
  for (auto& [number, unit] : units_) unit.motor = false;
  selected_ = -1;
}

uint8_t BoardSimulator::Seek(int track) {
  Unit* unit = Selected();
  if (!unit) return kAckNoUnit;
  if (!unit->calibrated) {
    // Out until track 0 shows; a unit with no drive never shows it.
    const int steps = unit->attached ? std::min(unit->track, kCalibrationSteps) : kCalibrationSteps;
    now_ += TicksOfUs(uint64_t{delays_.stepUs} * static_cast<uint64_t>(steps));
    now_ += TicksOfUs(uint64_t{delays_.settleMs} * 1000);
    if (!unit->attached) return kAckNoTrack0;
    unit->track = 0;
    unit->calibrated = true;
  }
  if (track < 0 || track > kHighestCylinder) return kAckBadCylinder;
  unit->highest = std::max(unit->highest, static_cast<uint8_t>(track));
  const int reached = std::min(track, int{unit->drive.lastTrack});
  if (reached != unit->track) {
    now_ += TicksOfUs(uint64_t{delays_.stepUs} *
                      static_cast<uint64_t>(std::abs(reached - unit->track)));
    now_ += TicksOfUs(uint64_t{delays_.settleMs} * 1000);
    unit->track = reached;
  }
  return kAckOkay;
}

void BoardSimulator::ReadFlux(uint32_t ticks, uint16_t max_index) {
  Unit* unit = Selected();
  const uint64_t from = now_;
  uint64_t to = from + (ticks != 0 ? ticks : TicksOfUs(kUnlimitedReadUs));
  flux_status_ = kAckOkay;
  const bool spinning = unit && Spinning(*unit);
  if (max_index != 0) {
    if (!spinning) {
      to = std::min(to, from + TicksOfUs(kNoIndexTimeoutUs));
      if (ticks == 0 || ticks > TicksOfUs(kNoIndexTimeoutUs)) flux_status_ = kAckNoIndex;
    } else {
      const uint64_t rev = RevolutionTicks(*unit);
      const uint64_t last = NextIndex(*unit, from) + (max_index - 1u) * rev;
      to = std::min(to, last + TicksOfUs(kLingerUs));
    }
  }
  ReadStream stream(from, TicksOfUs(kIdleSpaceUs), TicksOfUs(kSpaceUs));
  if (flux_status_ == kAckOkay && spinning) {
    const std::vector<uint64_t> changes = Changes(*unit, from, to);
    uint64_t index = NextIndex(*unit, from);
    const uint64_t rev = RevolutionTicks(*unit);
    for (uint64_t change : changes) {
      for (; index <= change && index < to; index += rev) stream.Index(index);
      stream.Change(change);
    }
    for (; index < to; index += rev) stream.Index(index);
  }
  now_ = to;
  if (const std::optional<uint8_t> fault = Faulted(kReadFlux, true)) flux_status_ = *fault;
  std::vector<uint8_t> bytes = stream.End(to);
  if (flux_status_ != kAckOkay) bytes = {0};
  if (cut_) {
    // Gone half way through the stream.
    bytes.resize(bytes.size() / 2);
    Send(bytes);
    Unplug();
    return;
  }
  Send(bytes);
}

void BoardSimulator::WriteFlux(bool cue, bool terminate) {
  std::vector<uint8_t> stream;
  if (!TakeStream(stream)) return;
  Unit* unit = Selected();
  flux_status_ = kAckOkay;
  // The firmware's reading of the stream: intervals too short for the drive
  // join the next; a space lengthens it; an astable run fills it.
  std::vector<uint64_t> intervals;
  const uint64_t min_pulse = kMinPulseNs * options_.sampleHz / 1'000'000'000;
  uint64_t pending = 0;
  for (size_t at = 0; at < stream.size() && flux_status_ == kAckOkay;) {
    const uint8_t byte = stream[at];
    if (byte == 0xFF) {
      if (at + 6 > stream.size()) break;
      const uint8_t op = stream[at + 1];
      const uint32_t value = TakeN28(stream, at + 2);
      at += 6;
      if (op == kFluxOpSpace) {
        pending += value;
      } else if (op == kFluxOpAstable && value >= min_pulse) {
        for (; pending >= value; pending -= value) intervals.push_back(value);
      } else {
        flux_status_ = kAckBadCommand;
      }
      continue;
    }
    uint64_t ticks = byte;
    if (byte >= 250) {
      if (at + 2 > stream.size()) break;
      ticks = 250 + (byte - 250u) * 255 + stream[at + 1] - 1u;
      ++at;
    }
    ++at;
    pending += ticks;
    if (pending < min_pulse) continue;
    intervals.push_back(pending);
    pending = 0;
  }
  // The stream's first part must be in the board before it starts.
  const uint64_t prefill = std::min<uint64_t>(stream.size(), options_.prefillBytes);
  now_ += prefill * options_.sampleHz / options_.usbBytesPerSecond;
  if (flux_status_ == kAckOkay && cue) {
    if (!unit || !Spinning(*unit)) {
      now_ += TicksOfUs(kNoIndexTimeoutUs);
      flux_status_ = kAckNoIndex;
    } else {
      now_ = NextIndex(*unit, now_);
    }
  }
  if (flux_status_ == kAckOkay && unit) {
    const uint64_t from = now_;
    uint64_t end = from;
    std::vector<uint64_t> changes;
    for (uint64_t interval : intervals) {
      end += interval;
      changes.push_back(end);
    }
    if (terminate && Spinning(*unit)) end = std::min(end, NextIndex(*unit, from + 1));
    if (Spinning(*unit)) {
      Lay(*unit, from, end, changes);
      unit->written.emplace_back(static_cast<uint8_t>(unit->track), head_);
    }
    now_ = end;
  }
  if (const std::optional<uint8_t> fault = Faulted(kWriteFlux, true)) flux_status_ = *fault;
  Send({flux_status_});
}

void BoardSimulator::EraseFlux(uint32_t ticks) {
  Unit* unit = Selected();
  if (unit && Spinning(*unit)) {
    Lay(*unit, now_, now_ + ticks, {});
    unit->written.emplace_back(static_cast<uint8_t>(unit->track), head_);
  }
  now_ += ticks;
  flux_status_ = kAckOkay;
  Send({flux_status_});
}

std::vector<uint8_t> BoardSimulator::Info(uint8_t page) const {
  std::vector<uint8_t> info;
  if (page == kInfoFirmware) {
    info = {options_.firmwareMajor, options_.firmwareMinor, 1, options_.maxCommand};
    Put32(info, options_.sampleHz);
    info.insert(info.end(), {kHardwareModel, 1, 0});
  } else if (page >= kInfoCurrentDrive && selected_ >= 0) {
    // Every drive page tells the selected unit, whichever it names.
    const Unit& unit = units_.at(static_cast<uint8_t>(selected_));
    Put32(info, (unit.calibrated ? 1u : 0u) | (unit.motor ? 2u : 0u));
    Put32(info, static_cast<uint32_t>(unit.track));
  }
  info.resize(kInfoBytes);
  return info;
}

void BoardSimulator::Command(const std::vector<uint8_t>& command) {
  const uint8_t opcode = command[0];
  const size_t length = command[1];
  ++commands_[opcode];
  for (const Act& act : acts_) {
    if (act.opcode == opcode && act.nth == commands_[opcode]) act.act();
  }
  cut_ = false;
  if (unplug_ && unplug_->first == opcode) {
    cut_ = unplug_->second == 0;
    if (cut_) {
      unplug_.reset();
    } else {
      --unplug_->second;
    }
  }
  // A read or a write is cut off in its stream; anything else at once.
  if (cut_ && opcode != kReadFlux && opcode != kWriteFlux) {
    Unplug();
    return;
  }
  // The board's watchdog: so long without a command stops every motor.
  if (delays_.watchdogMs != 0 && now_ - last_command_ > TicksOfUs(delays_.watchdogMs * 1000ull)) {
    Quiesce();
  }
  now_ += TicksOfUs(options_.commandUs);
  std::vector<uint8_t> reply{opcode, kAckOkay};
  // A fault answers in the command's place, and nothing else comes of it.
  if (const std::optional<uint8_t> fault = Faulted(opcode, false)) {
    reply[1] = *fault;
    Send(reply);
    last_command_ = now_;
    return;
  }
  uint8_t ack = kAckOkay;
  const auto bad = [&] { ack = kAckBadCommand; };
  const auto arg = [&](size_t i) { return command[2 + i]; };
  switch (opcode) {
    case kGetInfo: {
      if (length != 3 ||
          (arg(0) != kInfoFirmware && arg(0) != kInfoBandwidth && arg(0) < kInfoCurrentDrive)) {
        bad();
        break;
      }
      if (arg(0) >= kInfoCurrentDrive && selected_ < 0) {
        ack = kAckNoUnit;
        break;
      }
      const std::vector<uint8_t> info = Info(arg(0));
      reply.insert(reply.end(), info.begin(), info.end());
      break;
    }
    case kSeek: {
      if (length != 3 && length != 4) {
        bad();
        break;
      }
      const int track =
          length == 3 ? static_cast<int8_t>(arg(0)) : static_cast<int16_t>(arg(0) | arg(1) << 8);
      ack = Seek(track);
      break;
    }
    case kHead:
      if (length != 3 || arg(0) > 1) {
        bad();
      } else {
        head_ = arg(0);
      }
      break;
    case kSetParams: {
      const size_t most = options_.newDelays ? 16 : 10;
      if (length < 3 || arg(0) != 0 || length - 3 > most) {
        bad();
        break;
      }
      uint16_t* fields[] = {&delays_.selectUs,    &delays_.stepUs,     &delays_.settleMs,
                            &delays_.motorMs,     &delays_.watchdogMs, &delays_.preWriteUs,
                            &delays_.postWriteUs, &delays_.indexMaskUs};
      for (size_t i = 0; 3 + 2 * i + 1 < length; ++i) {
        *fields[i] = static_cast<uint16_t>(arg(1 + 2 * i) | arg(2 + 2 * i) << 8);
      }
      break;
    }
    case kGetParams: {
      const size_t most = options_.newDelays ? 16 : 10;
      if (length != 4 || arg(0) != 0 || arg(1) > most) {
        bad();
        break;
      }
      std::vector<uint8_t> all;
      for (uint16_t value :
           {delays_.selectUs, delays_.stepUs, delays_.settleMs, delays_.motorMs, delays_.watchdogMs,
            delays_.preWriteUs, delays_.postWriteUs, delays_.indexMaskUs}) {
        Put16(all, value);
      }
      reply.insert(reply.end(), all.begin(), all.begin() + arg(1));
      break;
    }
    case kMotor: {
      if (length != 4 || arg(1) > 1) {
        bad();
        break;
      }
      if (bus_ == kBusNone) {
        ack = kAckNoBus;
        break;
      }
      const uint8_t most = bus_ == kBusIbmPc ? 1 : 2;
      if (arg(0) > most) {
        ack = kAckBadUnit;
        break;
      }
      // One motor line on the Shugart bus: unit 0's stands for all.
      Unit& unit = units_[bus_ == kBusShugart ? uint8_t{0} : arg(0)];
      const bool on = arg(1) != 0;
      if (on && !unit.motor) now_ += TicksOfUs(uint64_t{delays_.motorMs} * 1000);
      unit.motor = on;
      break;
    }
    case kReadFlux: {
      if (length < 8 || length > 12) {
        bad();
        break;
      }
      Send(reply);
      ReadFlux(Get32(command, 2), static_cast<uint16_t>(arg(4) | arg(5) << 8));
      last_command_ = now_;
      return;
    }
    case kWriteFlux: {
      if (length != 4 && length != 8) {
        bad();
        break;
      }
      Unit* unit = Selected();
      if (unit && unit->drive.diskette && unit->drive.diskette->writeProtected) {
        ack = kAckWriteProtected;
        break;
      }
      Send(reply);
      WriteFlux(arg(0) != 0, arg(1) != 0);
      last_command_ = now_;
      return;
    }
    case kGetFluxStatus:
      if (length != 2) {
        bad();
      } else {
        ack = flux_status_;
      }
      break;
    case kSelect: {
      if (length != 3) {
        bad();
        break;
      }
      if (bus_ == kBusNone) {
        ack = kAckNoBus;
        break;
      }
      const uint8_t most = bus_ == kBusIbmPc ? 1 : 2;
      if (arg(0) > most) {
        ack = kAckBadUnit;
        break;
      }
      if (selected_ != arg(0)) now_ += TicksOfUs(delays_.selectUs);
      selected_ = arg(0);
      units_[arg(0)];
      break;
    }
    case kDeselect:
      if (length != 2) {
        bad();
      } else {
        selected_ = -1;
      }
      break;
    case kSetBusType:
      if (length != 3 || arg(0) > kBusShugart) {
        bad();
      } else if (arg(0) != bus_) {
        Quiesce();
        bus_ = arg(0);
        for (auto& [number, unit] : units_) unit.calibrated = false;
      }
      break;
    case kSetPin:
      if (length != 4 || arg(1) > 1) {
        bad();
      } else {
        ack = kAckBadPin;  // a board with no pins of its own for the host
      }
      break;
    case kReset:
      if (length != 2) {
        bad();
      } else {
        delays_ = SimDelays{};
        Quiesce();
        bus_ = kBusNone;
        for (auto& [number, unit] : units_) unit.calibrated = false;
      }
      break;
    case kEraseFlux: {
      if (length != 6) {
        bad();
        break;
      }
      Unit* unit = Selected();
      if (unit && unit->drive.diskette && unit->drive.diskette->writeProtected) {
        ack = kAckWriteProtected;
        break;
      }
      Send(reply);
      EraseFlux(Get32(command, 2));
      last_command_ = now_;
      return;
    }
    case kGetPin: {
      if (length != 3) {
        bad();
        break;
      }
      Unit* unit = Selected();
      uint8_t level = 1;
      if (arg(0) == kPinTrk0) {
        level = unit && unit->attached && unit->track == 0 ? 0 : 1;
      } else if (arg(0) == kPinWrprot) {
        level = unit && unit->drive.diskette && unit->drive.diskette->writeProtected ? 0 : 1;
      } else if (arg(0) != kPinIndex) {
        ack = kAckBadPin;
        break;
      }
      reply.push_back(level);
      break;
    }
    case kNoClickStep:
      if (length != 2 || options_.maxCommand < kNoClickStep) {
        bad();
      } else {
        ack = Seek(0);
      }
      break;
    default:
      // Updates, the firmware mode, the byte tests and the test mode are no
      // host's of a drive; there is no opcode 10.
      bad();
      break;
  }
  reply[1] = ack;
  if (ack != kAckOkay) reply.resize(2);
  Send(reply);
  last_command_ = now_;
}

}  // namespace mirrox::testing
