#pragma once
// The TeleDisk (.TD0) file format, read only: a 12-byte header ("TD", or "td"
// when everything after it is packed with the LZSS-Huffman coder), an
// optional comment with its date, then per track side a header and per
// sector a header and its data, raw, one repeated pattern or run-length
// blocks; CRCs on every header and sector.
// Bytes in: no files here.

#include <cstdint>
#include <span>

#include "host/base/result.h"
#include "host/model/diskette_image.h"

namespace mirrox::host::teledisk {

constexpr size_t kHeaderBytes = 12;
constexpr uint8_t kMaxSizeCode = 6;

bool HasSignature(std::span<const uint8_t> bytes);
Result<disk::Image> Parse(std::span<const uint8_t> bytes);

// Sector flags as the sector header gives them.
enum SectorFlags : uint8_t {
  kDuplicated = 0x01,
  kCrcError = 0x02,
  kDeletedData = 0x04,
  kSkippedByDos = 0x10,
  kIdWithoutData = 0x20,
};

}  // namespace mirrox::host::teledisk
