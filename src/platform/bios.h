#pragma once
// The PC BIOS: diskette services (interrupt 13h) over drives with media slots,
// the diskette parameter table behind vector 1Eh, and the machine model.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/drive_timing.h"
#include "platform/formats.h"
#include "platform/medium.h"
#include "platform/service_gate.h"

namespace mirrox::platform {

using FarAddress = const uint8_t*;  // nullptr is 0000:0000

class InterruptVectors {
 public:
  FarAddress Get(uint8_t number) const { return vectors_[number]; }
  void Set(uint8_t number, FarAddress address) { vectors_[number] = address; }

 private:
  std::array<FarAddress, 256> vectors_{};
};

enum DisketteFunction : uint8_t {
  kDiskReset = 0x00,
  kDiskStatus = 0x01,
  kDiskRead = 0x02,
  kDiskWrite = 0x03,
  kDiskVerify = 0x04,
  kDiskFormat = 0x05,
  kDiskParameters = 0x08,
  kDiskSetFormatType = 0x17,
};

struct DisketteCall {
  uint8_t function, drive, cylinder, head, sector, count, status;
};

class Bios {
 public:
  static constexpr uint8_t kParameterVector = 0x1E;
  // The IBM AT's own table: byte 4, the last sector of a track, is 15.
  static constexpr std::array<uint8_t, 11> kAtParameterTable = {0xDF, 0x02, 0x25, 0x02, 0x0F, 0x1B,
                                                                0xFF, 0x54, 0xF6, 0x0F, 0x08};
  // Model bytes above the AT's are the first PC generation (FFh PC, FEh XT,
  // FDh PCjr): no system configuration call, no drive types, no format types.
  static constexpr uint8_t kModelAt = 0xFC;
  static bool FirstGeneration(uint8_t model) { return model > kModelAt; }
  // Interrupt 15h function C0h: what AH says where the function is missing
  // (the first PCs answer with the invalid-command status), and where the
  // model byte sits in the table it gives.
  static constexpr uint8_t kSystemFunctionUnsupported = 0x86;
  static constexpr uint8_t kSystemInvalidCommand = 0x80;
  static constexpr size_t kConfigModelByte = 2;

  explicit Bios(InterruptVectors& vectors);

  // Interrupt 13h functions 00h to 05h; returns AH.
  uint8_t Diskette(uint8_t function, uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector,
                   uint8_t count, void* buffer);
  // A rescue's read of one sector: the read command without the skip flag.
  // The controller's result bytes (kept in the BIOS data area at 40:42) then
  // tell a deleted-data mark: DeletedMarkSeen. The status is function 01h's.
  uint8_t ReadSectorNoSkip(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector,
                           void* buffer);
  bool DeletedMarkSeen() const { return deleted_mark_; }
  // Records that a sector of the medium in the drive is not the original; false
  // when the medium cannot keep that.
  bool KeepDamage(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector,
                  SectorOutcome outcome);
  // Function 08h: the drive type in BL.
  uint8_t DriveParameters(uint8_t drive, uint8_t& drive_type);
  // Function 17h.
  uint8_t SetFormatType(uint8_t drive, uint8_t format_type);
  // Interrupt 15h function C0h: false (carry set) on machines without it.
  bool SystemConfiguration(const uint8_t*& table, uint8_t& ah);
  uint8_t ModelByteAtFFFE() const { return modelByte; }

  // The machine side: drives and their slots.
  void AttachDrive(uint8_t drive, uint8_t type);
  bool HasDrive(uint8_t drive) const;
  void Insert(uint8_t drive, std::unique_ptr<Medium> medium);
  std::unique_ptr<Medium> Eject(uint8_t drive);
  Medium* MediumIn(uint8_t drive);
  // The program tells the medium in the drive where its write pass begins and
  // ends; no BIOS function, so no call of the log.
  void CopyBegins(uint8_t drive);
  void CopyEnds(uint8_t drive);
  // Likewise where its read of a source ends.
  void ReadEnds(uint8_t drive);
  uint8_t DriveCount() const { return static_cast<uint8_t>(drives_.size()); }

  void SetGate(const ServiceGate* gate) { gate_ = gate; }
  // With a clock, operations on images take as long as on a real drive.
  void SetDriveClock(DriveClock* clock) { drive_clock_ = clock; }

  // The transfer or format call that failed last, until one succeeds: where
  // the controller's result bytes say the last error was.
  const std::optional<DisketteCall>& LastFailure() const { return last_failure_; }

  uint8_t modelByte = kModelAt;
  // Every call in order, kept only when a test asks for it.
  bool logCalls = false;
  std::vector<DisketteCall> calls;

 private:
  struct Drive {
    bool present = false;
    uint8_t type = k1440;
    std::unique_ptr<Medium> medium;
    DriveMotion motion;
    uint8_t Cylinders() const;
    uint16_t Rpm() const;
  };
  // `deleted`, when given, asks for one sector read without the skip flag.
  uint8_t Transfer(uint8_t function, Drive& drive, uint8_t cylinder, uint8_t head, uint8_t sector,
                   uint8_t count, void* buffer, bool* deleted = nullptr);
  uint8_t FormatTrack(Drive& drive, uint8_t cylinder, uint8_t head, uint8_t count,
                      const void* fields);
  void Log(const DisketteCall& call);
  void TakeTime(Drive& drive, uint8_t function, uint8_t cylinder);
  Drive* Find(uint8_t drive);

  InterruptVectors& vectors_;
  const ServiceGate* gate_ = nullptr;
  DriveClock* drive_clock_ = nullptr;
  std::array<uint8_t, 11> rom_table_ = kAtParameterTable;
  std::array<uint8_t, 10> config_table_ = {8, 0, kModelAt, 0, 1, 0x70, 0, 0, 0, 0};
  std::vector<Drive> drives_;
  uint8_t last_status_ = 0;
  std::optional<DisketteCall> last_failure_;
  bool deleted_mark_ = false;
};

}  // namespace mirrox::platform
