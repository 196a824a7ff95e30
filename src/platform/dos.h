#pragma once
// DOS (interrupt 21h and the program segment prefix): version, VERIFY, time,
// vectors, the removable-media query, the volume label, and file services on
// fixed drives mapped to host directories.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/ems.h"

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
};

enum OpenMode : uint8_t { kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2 };

struct FixedDrive {
  std::filesystem::path root;
  std::optional<uint64_t> capacityBytes;  // a full disk once files take this much
};

class Dos {
 public:
  static constexpr uint8_t kVolumeLabelAttribute = 0x08;

  Dos(Bios& bios, Ems& ems, Clock& clock, InterruptVectors& vectors);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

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
  uint16_t OpenFile(const std::string& name, uint8_t mode, uint16_t& handle);  // 3Dh
  uint16_t ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& moved);
  uint16_t WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& moved);
  uint16_t CloseFile(uint16_t handle);
  std::string FullPath(const std::string& path) const;

  // The program segment prefix.
  void SetCommandTail(const std::string& tail);
  const std::array<uint8_t, 128>& CommandTail() const { return command_tail_; }
  void SetEnvironment(const std::vector<std::string>& entries);
  const std::vector<uint8_t>& EnvironmentBlock() const { return environment_; }

  // The machine side.
  void MapFixedDrive(uint8_t drive, FixedDrive fixed);
  uint8_t currentDrive = 2;  // C:

 private:
  struct OpenFileEntry {
    int fd = -1;
    bool device = false;
    uint8_t drive = 0;
  };
  enum class Lookup { kFound, kMissingFile, kMissingPath, kInvalid, kNoFixedDrive };
  Lookup Resolve(const std::string& name, std::filesystem::path& host, uint8_t& drive) const;
  // 0 and the host path of a usable name, or the DOS error.
  uint16_t Locate(const std::string& name, bool may_be_missing, std::filesystem::path& host,
                  uint8_t& drive);
  uint16_t OpenHost(const std::filesystem::path& host, int flags, uint8_t drive, uint16_t& handle);
  bool IsEmsDevice(const std::string& name) const;
  uint16_t Fail(uint16_t error);
  uint16_t LabelOfDiskette(uint8_t drive, std::string& name);
  uint64_t UsedBytes(uint8_t drive) const;
  uint16_t NewHandle(OpenFileEntry entry, uint16_t& handle);

  Bios& bios_;
  Ems& ems_;
  Clock& clock_;
  InterruptVectors& vectors_;
  uint16_t last_error_ = 0;
  std::map<uint8_t, FixedDrive> fixed_;
  std::map<uint16_t, OpenFileEntry> files_;
  std::array<uint8_t, 128> command_tail_{};
  std::vector<uint8_t> environment_{0, 0};
};

}  // namespace mirrox::platform
