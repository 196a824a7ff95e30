#include "platform/drive_timing.h"

namespace mirrox::platform {

namespace {
constexpr uint8_t kStepRateByte = 0;     // high nibble: 16 - milliseconds per cylinder
constexpr uint8_t kMotorOffByte = 2;     // clock ticks after the last operation
constexpr uint8_t kHeadSettleByte = 9;   // milliseconds
constexpr uint8_t kMotorStartByte = 10;  // eighths of a second
constexpr uint64_t kTickUs = 54'925;     // 18.2 ticks a second
}  // namespace

uint64_t MotorOffDelayUs(const uint8_t* table) {
  return uint64_t{table[kMotorOffByte]} * kTickUs;
}

uint64_t OperationTimeUs(const uint8_t* table, uint16_t rpm, uint8_t revolutions, uint8_t cylinder,
                         uint64_t now_us, DriveMotion& motion) {
  uint64_t time_us = 0;
  const uint64_t motor_off_us = MotorOffDelayUs(table);
  if (!motion.motorRunning || now_us - motion.lastOperationUs > motor_off_us) {
    time_us += uint64_t{table[kMotorStartByte]} * 125'000;
  }
  if (cylinder != motion.cylinder) {
    const uint64_t steps =
        cylinder > motion.cylinder ? cylinder - motion.cylinder : motion.cylinder - cylinder;
    const uint64_t step_ms = 16u - (table[kStepRateByte] >> 4);
    time_us += steps * step_ms * 1000 + uint64_t{table[kHeadSettleByte]} * 1000;
  }
  time_us += uint64_t{revolutions} * 60'000'000 / rpm;
  motion.motorRunning = true;
  motion.cylinder = cylinder;
  motion.lastOperationUs = now_us + time_us;
  return time_us;
}

}  // namespace mirrox::platform
