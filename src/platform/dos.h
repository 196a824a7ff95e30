#pragma once
// DOS (interrupt 21h and the program segment prefix): version, VERIFY, time,
// vectors, the removable-media query, the volume label, and file services on
// fixed drives, each served by a file store.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/ems.h"
#include "platform/file_store.h"
#include "platform/service_gate.h"

namespace mirrox::platform {

enum DosError : uint16_t {
  kDosOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kDriveNotReady = 21,
  kSharingViolation = 32,
  kFileExists = 80,
};

// What IOCTL function 4408h leaves in AX for a drive.
enum MediaKind : uint16_t { kMediaRemovable = 0, kMediaFixed = 1 };

enum OpenMode : uint8_t { kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2 };

class Dos {
 public:
  static constexpr uint8_t kVolumeLabelAttribute = 0x08;

  Dos(Bios& bios, Ems& ems, Clock& clock, InterruptVectors& vectors);

  uint8_t versionMajor = 6;
  uint8_t versionMinor = 22;
  uint8_t verifyState = 0;    // function 54h
  uint16_t ioctlFailure = 0;  // non-zero: the removable query fails with it

  // BIOS diskette drives that hold a fixed disk: the removable query says fixed.
  std::set<uint8_t> fixedMediaDrives;

  TimeOfDay GetTime() { return clock_.Now(); }                                           // 2Ch
  FarAddress GetVector(uint8_t number) { return vectors_.Get(number); }                  // 35h
  void SetVector(uint8_t number, FarAddress address) { vectors_.Set(number, address); }  // 25h
  // 44h/08h; false when the call failed (carry set).
  bool IoctlIsRemovable(uint8_t drive_plus_one, uint16_t& ax);
  uint16_t GetExtendedError() const { return last_error_; }  // 59h
  // 4Eh; 0 and the name found (8.3 with a dot), or the error code.
  uint16_t FindFirst(const std::string& pattern, uint8_t attributes, std::string& name);
  uint16_t DeleteFile(const std::string& asciiz);                              // 41h
  uint16_t CreateFile(const std::string& name, uint16_t& handle);              // 3Ch
  uint16_t CreateNewFile(const std::string& name, uint16_t& handle);           // 5Bh
  uint16_t OpenFile(const std::string& name, uint8_t mode, uint16_t& handle);  // 3Dh
  uint16_t ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& moved);
  uint16_t WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& moved);
  uint16_t CloseFile(uint16_t handle);
  std::string FullPath(const std::string& path) const;

  // The program segment prefix.
  void SetCommandTail(const std::string& tail);
  const std::array<uint8_t, 128>& CommandTail() const { return command_tail_; }
  void SetEnvironment(const std::vector<std::string>& entries);
  // The block the program's environment lies in: NUL-ended entries, then a NUL.
  static std::vector<uint8_t> EnvironmentBlockOf(const std::vector<std::string>& entries);
  const std::vector<uint8_t>& EnvironmentBlock() const { return environment_; }

  // The machine side.
  void MapFixedDrive(uint8_t drive, std::unique_ptr<FileStore> store);
  FileStore* FixedDrive(uint8_t drive);
  void SetGate(const ServiceGate* gate) { gate_ = gate; }
  uint8_t currentDrive = 2;  // C:

 private:
  struct OpenFileEntry {
    std::unique_ptr<StoredFile> file;  // none for the EMS driver's device
  };
  // 0, the store and the path of a name on a fixed drive, or the DOS error.
  uint16_t Locate(const std::string& name, FileStore*& store, DosPath& path);
  using FileOpener =
      std::function<uint16_t(FileStore&, const DosPath&, std::unique_ptr<StoredFile>&)>;
  // A new handle for what `open` gives of a name: a file, or the EMS driver's device.
  uint16_t Handle(const std::string& name, uint16_t& handle, const FileOpener& open);
  uint16_t Create(const std::string& name, CreateMode mode, uint16_t& handle);
  bool IsEmsDevice(const std::string& name) const;
  uint16_t Fail(uint16_t error);
  void Enter() const {
    if (gate_) gate_->Pass();
  }
  uint16_t LabelOfDiskette(uint8_t drive, std::string& name);
  uint16_t NewHandle(std::unique_ptr<StoredFile> file, uint16_t& handle);

  Bios& bios_;
  Ems& ems_;
  Clock& clock_;
  InterruptVectors& vectors_;
  const ServiceGate* gate_ = nullptr;
  uint16_t last_error_ = 0;
  std::map<uint8_t, std::unique_ptr<FileStore>> fixed_;
  std::map<uint16_t, OpenFileEntry> files_;
  std::array<uint8_t, 128> command_tail_{};
  std::vector<uint8_t> environment_{0, 0};
};

}  // namespace mirrox::platform
