#pragma once
// The CRCs the archive formats and the diskette's own fields carry.

#include <cstdint>
#include <span>

namespace mirrox::host {

// CRC-16 most significant bit first, without reflection or final inversion.
constexpr uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t polynomial, uint16_t crc) {
  for (const uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ polynomial : crc << 1);
    }
  }
  return crc;
}

// The floppy controller's CRC of an ID or data field, address mark included:
// CRC-16/CCITT, polynomial 1021h from FFFFh.
constexpr uint16_t kCcittStart = 0xFFFF;
constexpr uint16_t CrcCcitt(std::span<const uint8_t> bytes, uint16_t crc = kCcittStart) {
  return Crc16(bytes, 0x1021, crc);
}

// TeleDisk's CRC of its headers and sectors: polynomial A097h from 0.
constexpr uint16_t TeleDiskCrc(std::span<const uint8_t> bytes, uint16_t crc = 0) {
  return Crc16(bytes, 0xA097, crc);
}

}  // namespace mirrox::host
