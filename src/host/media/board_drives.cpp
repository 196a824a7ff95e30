#include "host/media/board_drives.h"

#include <filesystem>
#include <utility>

#include "platform/bios.h"
#include "platform/drive_timing.h"

namespace mirrox::host {

namespace {

constexpr uint8_t kIbmUnits = 2;
constexpr uint8_t kSharedMotorUnit = 0;  // the Shugart bus's one motor line, as the board names it
constexpr uint32_t kUsPerMs = 1000;

// The PC BIOS's motor-off delay, which the board's watchdog keeps for the run.
uint16_t MotorOffDelayMs() {
  return static_cast<uint16_t>(platform::MotorOffDelayUs(platform::Bios::kAtParameterTable.data()) /
                               kUsPerMs);
}

std::map<std::string, std::shared_ptr<BoardDrives>>& Registry() {
  static std::map<std::string, std::shared_ptr<BoardDrives>> boards;
  return boards;
}

Failure Refused(const std::string& what, uint8_t ack) {
  return Failure{"the board refused " + what + ": " + AckName(ack)};
}

}  // namespace

BoardDrives::BoardDrives(std::unique_ptr<BoardLine> line, FluxBus bus)
    : board_(std::move(line)), bus_(bus) {}

Result<std::shared_ptr<BoardDrives>> BoardDrives::Open(std::unique_ptr<BoardLine> line,
                                                       FluxBus bus) {
  std::shared_ptr<BoardDrives> drives(new BoardDrives(std::move(line), bus));
  if (Result<> started = drives->Start(); !started) return started.Failed();
  return drives;
}

namespace {

std::string KeyOf(const std::string& device) {
  std::error_code error;
  std::string key = std::filesystem::weakly_canonical(device, error).string();
  return error ? device : key;
}

}  // namespace

std::shared_ptr<BoardDrives> BoardDrives::Find(const std::string& device) {
  auto it = Registry().find(KeyOf(device));
  return it == Registry().end() ? nullptr : it->second;
}

Result<std::shared_ptr<BoardDrives>> BoardDrives::Shared(const std::string& device, FluxBus bus) {
  const std::string key = KeyOf(device);
  auto& boards = Registry();
  if (auto it = boards.find(key); it != boards.end()) return it->second;
  Result<std::unique_ptr<BoardLine>> line = OpenBoardLine(device);
  if (!line) return line.Failed();
  Result<std::shared_ptr<BoardDrives>> drives = Open(std::move(*line), bus);
  if (drives) boards[key] = *drives;
  return drives;
}

void BoardDrives::ReleaseShared() {
  Registry().clear();
}

Result<> BoardDrives::Start() {
  if (Result<BoardInfo> info = board_.Identify(); !info) return info.Failed();
  const Result<Acked<DriveDelays>> delays = board_.GetDelays();
  if (!delays) return delays.Failed();
  if (delays->ack != kAckOkay) return Refused("its delays", delays->ack);
  found_ = delays->value;
  DriveDelays run = found_;
  run.watchdogMs = MotorOffDelayMs();
  if (const Result<uint8_t> ack = board_.SetDelays(run); !ack || *ack != kAckOkay) {
    return ack ? Refused("its delays", *ack) : ack.Failed();
  }
  delays_set_ = true;
  if (const Result<uint8_t> ack = board_.SetBusType(bus_); !ack || *ack != kAckOkay) {
    return ack ? Refused("the bus", *ack) : ack.Failed();
  }
  // Whatever an earlier program left turning stops.
  for (uint8_t unit = 0; unit < kIbmUnits; ++unit) {
    if (const Result<uint8_t> ack = board_.Motor(unit, false); !ack) return ack.Failed();
  }
  if (const Result<uint8_t> ack = board_.Deselect(); !ack) return ack.Failed();
  last_command_ = std::chrono::steady_clock::now();
  return {};
}

BoardDrives::~BoardDrives() {
  if (!broken_.empty()) return;
  for (uint8_t unit = 0; unit < kIbmUnits; ++unit) (void)board_.Motor(unit, false);
  (void)board_.Deselect();
  if (delays_set_) (void)board_.SetDelays(found_);
}

bool BoardDrives::Quiesced() const {
  // Half the watchdog's time: the board's clock and the host's need not agree.
  const auto idle = std::chrono::steady_clock::now() - last_command_;
  return idle >= std::chrono::milliseconds(MotorOffDelayMs() / 2);
}

template <class T>
Result<T> BoardDrives::Checked(Result<T> result) {
  if (!result) {
    broken_ = result.Reason();
  } else {
    last_command_ = std::chrono::steady_clock::now();
  }
  return result;
}

Result<uint8_t> BoardDrives::Select(uint8_t unit) {
  if (!broken_.empty()) return Failure{broken_};
  if (Quiesced()) {
    for (auto& [number, state] : units_) state.motor = false;
    selected_ = -1;
  }
  if (selected_ == unit) return static_cast<uint8_t>(kAckOkay);
  Result<uint8_t> ack = Checked(board_.Select(unit));
  if (ack && *ack == kAckOkay) selected_ = unit;
  return ack;
}

Result<uint8_t> BoardDrives::MotorOn(uint8_t unit) {
  const uint8_t line = bus_ == FluxBus::kShugart ? kSharedMotorUnit : unit;
  // Where each unit has its own motor, a pass on one ends the other's.
  for (auto& [number, state] : units_) {
    if (number == line || !state.motor) continue;
    if (Result<uint8_t> ack = Checked(board_.Motor(number, false)); !ack) return ack;
    state.motor = false;
  }
  Unit& state = units_[line];
  if (state.motor) return static_cast<uint8_t>(kAckOkay);
  Result<uint8_t> ack = Checked(board_.Motor(unit, true));
  if (ack && *ack == kAckOkay) state.motor = true;
  return ack;
}

Result<uint8_t> BoardDrives::Reach(uint8_t unit, uint8_t track, uint8_t head) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (Result<uint8_t> (BoardDrives::*step)(uint8_t) :
         {&BoardDrives::Select, &BoardDrives::MotorOn}) {
      Result<uint8_t> ack = (this->*step)(unit);
      if (!ack || *ack != kAckOkay) return ack;
    }
    Unit& state = units_[unit];
    if (state.track != track) {
      Result<uint8_t> ack = Checked(board_.Seek(track));
      if (!ack) return ack;
      // The board's watchdog came first after all: it has forgotten the unit.
      if (*ack == kAckNoUnit && attempt == 0) {
        for (auto& [number, other] : units_) other.motor = false;
        selected_ = -1;
        continue;
      }
      if (*ack != kAckOkay) {
        state.track = -1;
        return ack;
      }
      state.track = track;
    }
    if (head_ != head) {
      Result<uint8_t> ack = Checked(board_.Head(head));
      if (!ack || *ack != kAckOkay) return ack;
      head_ = head;
    }
    return static_cast<uint8_t>(kAckOkay);
  }
  return static_cast<uint8_t>(kAckNoUnit);
}

Result<Acked<bool>> BoardDrives::Pin(uint8_t unit, uint8_t pin) {
  const Result<uint8_t> ack = Select(unit);
  if (!ack) return ack.Failed();
  if (*ack != kAckOkay) return Acked<bool>{*ack, false};
  return Checked(board_.GetPin(pin));
}

Result<bool> BoardDrives::Turns(uint8_t unit, uint32_t ticks) {
  for (Result<uint8_t> (BoardDrives::*step)(uint8_t) :
       {&BoardDrives::Select, &BoardDrives::MotorOn}) {
    const Result<uint8_t> ack = (this->*step)(unit);
    if (!ack) return ack.Failed();
    if (*ack != kAckOkay) return false;
  }
  const Result<Acked<disk::FluxStream>> read = Read(ticks);
  if (!read) return read.Failed();
  return read->ack == kAckOkay && !read->value.indexTicks.empty();
}

Result<Acked<disk::FluxStream>> BoardDrives::Read(uint32_t ticks) {
  if (!broken_.empty()) return Failure{broken_};
  return Checked(board_.ReadFlux(ticks, 0));
}

Result<uint8_t> BoardDrives::Write(std::span<const uint32_t> intervals) {
  if (!broken_.empty()) return Failure{broken_};
  return Checked(board_.WriteFlux(intervals, true, true));
}

void BoardDrives::MotorOff(uint8_t unit) {
  const uint8_t line = bus_ == FluxBus::kShugart ? kSharedMotorUnit : unit;
  auto it = units_.find(line);
  if (!broken_.empty() || it == units_.end() || !it->second.motor) return;
  if (Checked(board_.Motor(unit, false))) it->second.motor = false;
}

}  // namespace mirrox::host
