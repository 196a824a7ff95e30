/*
 * Finds a diskette's volume label by taking the layout from the boot sector and walking the root
 * directory sector by sector. The first label entry ends the search with a name; an unused entry
 * or the directory's end means there is none, and a failed read reports the drive as not ready.
 */
#include "platform/fat_label.h"

#include <array>

#include "platform/dos.h"

namespace mirrox::platform {

namespace {
uint16_t Word(const uint8_t* bytes, size_t offset) {
  // Words are stored low byte first, so the bytes 0x00 0x02 give 512.
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string DosName(const uint8_t* entry) {
  const std::string base = TrimRight(std::string(reinterpret_cast<const char*>(entry), 8));
  const std::string extension = TrimRight(std::string(reinterpret_cast<const char*>(entry + 8), 3));
  // A label fills all 11 bytes of the name field but is returned in file-name form: "MYDISKLABEL"
  // becomes "MYDISKLA.BEL".
  return extension.empty() ? base : base + "." + extension;
}
}  // namespace

uint16_t ReadFatVolumeLabel(Medium& medium, std::string& name) {
  std::array<uint8_t, kSectorBytes> sector{};
  if (medium.Read(0, 0, 1, 1, sector.data()) != kStatusOk) return kDriveNotReady;
  const uint16_t bytes_per_sector = Word(sector.data(), 11);
  const uint16_t reserved = Word(sector.data(), 14);
  const uint8_t fats = sector[16];
  const uint16_t root_entries = Word(sector.data(), 17);
  const uint16_t sectors_per_fat = Word(sector.data(), 22);
  const uint16_t sectors_per_track = Word(sector.data(), 24);
  const uint16_t heads = Word(sector.data(), 26);
  // These bounds also keep zero out of the divisions below. An unsuitable layout counts as having
  // no label, not as a drive error.
  if (bytes_per_sector != kSectorBytes || sectors_per_track == 0 || sectors_per_track > 63 ||
      heads == 0 || heads > 2) {
    return kNoMoreFiles;
  }
  // The root directory follows the reserved sectors and the FATs: 1 + 2 * 9 puts it at sector 19.
  const uint32_t first = reserved + uint32_t{fats} * sectors_per_fat;
  const uint32_t count = (uint32_t{root_entries} * 32 + kSectorBytes - 1) / kSectorBytes;
  for (uint32_t lba = first; lba < first + count; ++lba) {
    // With 18 sectors per track and 2 heads, sector 19 is cylinder 0, head 1, sector 2; sectors on
    // a track count from 1.
    const auto cylinder = static_cast<uint8_t>(lba / (sectors_per_track * heads));
    const auto head = static_cast<uint8_t>(lba / sectors_per_track % heads);
    const auto number = static_cast<uint8_t>(lba % sectors_per_track + 1);
    if (medium.Read(cylinder, head, number, 1, sector.data()) != kStatusOk) return kDriveNotReady;
    for (size_t offset = 0; offset < kSectorBytes; offset += 32) {
      const uint8_t* entry = sector.data() + offset;
      if (entry[0] == 0) return kNoMoreFiles;
      const uint8_t attribute = entry[11];
      // Deleted entries begin with 0xE5. Long-name entries have attribute 0x0F, which includes the
      // label bit, so they must be skipped before the label test.
      if (entry[0] == 0xE5 || attribute == 0x0F) continue;
      if (attribute & Dos::kVolumeLabelAttribute) {
        name = DosName(entry);
        return kDosOk;
      }
    }
  }
  return kNoMoreFiles;
}

}  // namespace mirrox::platform
