#pragma once
// A diskette in a drive, worked per track side.

#include <cstdint>
#include <span>

namespace mirrox::platform {

// Controller status codes the media and the BIOS give.
enum DisketteStatus : uint8_t {
  kStatusOk = 0x00,
  kStatusInvalidCommand = 0x01,
  kStatusAddressMark = 0x02,
  kStatusWriteProtected = 0x03,
  kStatusSectorNotFound = 0x04,
  kStatusSeekFailure = 0x40,
  kStatusNotReady = 0x80,
};

constexpr uint16_t kSectorBytes = 512;

// One sector's identification as the format function takes it.
struct AddressField {
  uint8_t track = 0;
  uint8_t head = 0;
  uint8_t sector = 0;
  uint8_t sizeCode = 2;
};

class Medium {
 public:
  virtual ~Medium() = default;
  virtual bool WriteProtected() const = 0;
  // Sectors first .. first + count - 1 of one track side, 512 bytes each.
  virtual uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                       uint8_t* out) = 0;
  virtual uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                        const uint8_t* in) = 0;
  virtual uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) = 0;
  virtual uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const AddressField> fields,
                         uint8_t fill) = 0;
  // The medium leaves the drive or the program ends: everything reaches storage.
  virtual void Flush() {}
};

}  // namespace mirrox::platform
