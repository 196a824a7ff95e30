#pragma once
// The IBM track layout the PC's floppy controller writes and reads, in MFM
// (System/34) and FM (3740): the marks, their sync bytes and clocks, the
// fixed gaps, and a byte's cells. Shared by the encoder and the decoder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/files/checksums.h"

namespace mirrox::host::codec::ibm {

inline constexpr uint8_t kIndexMark = 0xFC;
inline constexpr uint8_t kIdMark = 0xFE;
inline constexpr uint8_t kDataMark = 0xFB;
inline constexpr uint8_t kDeletedDataMark = 0xF8;

// MFM: three sync bytes before each mark, A1h before ID and data marks and
// C2h before the index mark, each with one clock cell left out so that no
// data can look like it.
inline constexpr uint8_t kMfmSync = 0xA1;
inline constexpr uint8_t kMfmIndexSync = 0xC2;
inline constexpr size_t kMfmSyncs = 3;
inline constexpr uint16_t kMfmSyncCells = 0x4489;
inline constexpr uint16_t kMfmIndexSyncCells = 0x5224;
// FM: the marks themselves carry clocks with cells left out.
inline constexpr uint8_t kFmMarkClock = 0xC7;
inline constexpr uint8_t kFmIndexClock = 0xD7;
inline constexpr uint8_t kFmClock = 0xFF;

// The fixed parts of a track in each modulation, in bytes.
struct Gaps {
  uint8_t gapByte;
  size_t syncZeros;  // 00h bytes before every mark
  size_t gap4a;      // from the index to the index mark's sync
  size_t gap1;       // after the index mark
  size_t gap2;       // between an ID field and its data field's sync
};
inline constexpr Gaps kMfmGaps{0x4E, 12, 80, 50, 22};
inline constexpr Gaps kFmGaps{0xFF, 6, 40, 26, 11};
constexpr const Gaps& GapsOf(bool mfm) {
  return mfm ? kMfmGaps : kFmGaps;
}
// Bytes of a mark: MFM's sync bytes and the mark, FM's mark.
constexpr size_t MarkBytes(bool mfm) {
  return mfm ? kMfmSyncs + 1 : 1;
}

inline constexpr size_t kCellsPerByte = 16;
inline constexpr size_t kIdBytes = 4;           // cylinder, head, record, size code
inline constexpr size_t kCrcBytes = 2;          // most significant first
inline constexpr uint8_t kLargestSizeCode = 6;  // 8192 bytes

// A byte's 16 cells, first cell highest: each data bit behind its clock
// cell. MFM writes a clock only between two 0 bits; FM writes the clock
// byte's bits.
constexpr uint16_t MfmCells(uint8_t byte, bool previous_bit) {
  unsigned word = 0;
  bool previous = previous_bit;
  for (int bit = 7; bit >= 0; --bit) {
    const bool data = (byte >> bit & 1) != 0;
    word = word << 2 | unsigned{!data && !previous} << 1 | unsigned{data};
    previous = data;
  }
  return static_cast<uint16_t>(word);
}
constexpr uint16_t FmCells(uint8_t byte, uint8_t clock = kFmClock) {
  unsigned word = 0;
  for (int bit = 7; bit >= 0; --bit) {
    word = word << 2 | (clock >> bit & 1u) << 1 | (byte >> bit & 1u);
  }
  return static_cast<uint16_t>(word);
}

// The data bits of 16 cells.
inline constexpr std::array<uint8_t, 256> kDataOfCellByte = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned cells = 0; cells < 256; ++cells) {
    table[cells] =
        static_cast<uint8_t>((cells >> 3 & 8) | (cells >> 2 & 4) | (cells >> 1 & 2) | (cells & 1));
  }
  return table;
}();
constexpr uint8_t DataOf(uint16_t cells) {
  return static_cast<uint8_t>(kDataOfCellByte[cells >> 8] << 4 | kDataOfCellByte[cells & 0xFF]);
}

// The controller's CRC a byte at a time: the same CRC-CCITT, from a table of
// its value for each byte.
inline constexpr std::array<uint16_t, 256> kCrcOfByte = [] {
  std::array<uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::array<uint8_t, 1> one = {static_cast<uint8_t>(byte)};
    table[byte] = CrcCcitt(one, 0);
  }
  return table;
}();
constexpr uint16_t CrcStep(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(crc << 8 ^ kCrcOfByte[(crc >> 8 ^ byte) & 0xFF]);
}
constexpr uint16_t FieldCrc(std::span<const uint8_t> bytes, uint16_t crc) {
  for (const uint8_t byte : bytes) crc = CrcStep(crc, byte);
  return crc;
}
// The CRC a field starts from once its mark (and MFM's sync bytes) are in.
constexpr uint16_t CrcAfterMark(uint8_t mark, bool mfm) {
  uint16_t crc = kCcittStart;
  if (mfm) {
    for (size_t i = 0; i < kMfmSyncs; ++i) crc = CrcStep(crc, kMfmSync);
  }
  return CrcStep(crc, mark);
}

}  // namespace mirrox::host::codec::ibm
