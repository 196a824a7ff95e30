#pragma once
// Real drive timing: when the host keeps the PC's time, every track-side
// operation of a drive takes as long as on the real drive: the motor spinning
// up, the head stepping and settling, the diskette turning under it.

#include <array>
#include <cstdint>

namespace mirrox::platform {

// The host's steady time and its way of waiting.
class DriveClock {
 public:
  virtual ~DriveClock() = default;
  virtual uint64_t NowUs() = 0;
  virtual void WaitUs(uint64_t delay_us) = 0;
};

// Where a drive's motor and head were left.
struct DriveMotion {
  bool motorRunning = false;
  uint64_t lastOperationUs = 0;
  uint8_t cylinder = 0;
};

// How long the motor turns on after a drive's last operation, by the
// diskette parameter table.
uint64_t MotorOffDelayUs(const uint8_t* parameter_table);

// How long an operation on `cylinder` takes, in microseconds, after `motion`,
// by the diskette parameter table in force and the drive's speed; updates
// `motion` to after it.
uint64_t OperationTimeUs(const uint8_t* parameter_table, uint16_t rpm, uint8_t revolutions,
                         uint8_t cylinder, uint64_t now_us, DriveMotion& motion);

}  // namespace mirrox::platform
