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
  kStatusDisketteRemoved = 0x06,
  kStatusDmaOverrun = 0x08,
  kStatusDmaBoundary = 0x09,
  kStatusBadMediaType = 0x0C,
  kStatusCrcError = 0x10,
  kStatusControllerFailure = 0x20,
  kStatusSeekFailure = 0x40,
  kStatusNotReady = 0x80,
  kStatusSenseFailed = 0xFF,
};

constexpr uint16_t kSectorBytes = 512;

// One sector's identification as the format function takes it.
struct AddressField {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;
  uint8_t sizeCode = 2;
};

// How a track side is recorded: its data rate as the drive turns it (250 or
// 300 kbit/s for double density, 500 for high density), FM or MFM, and the
// speed of the drive it was recorded in.
struct Recording {
  uint16_t kbps = 0;  // 0: not known, the drive takes what it finds
  bool mfm = true;
  uint16_t rpm = 0;  // 0: not known
  bool operator==(const Recording&) const = default;
};

// What became of one sector: read, read with a CRC error (the bytes as the
// controller delivered them), read behind a deleted-data mark, both, not
// found at all, or not tried.
enum class SectorOutcome : uint8_t {
  kGood,
  kBadData,
  kDeleted,
  kDeletedBadData,
  kNotFound,
  kNotRead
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
  // Lays the track side out anew with the given sector IDs, every byte `fill`,
  // recorded as the drive records it.
  virtual uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const AddressField> fields,
                         uint8_t fill, Recording recording) = 0;
  // How the track side is recorded; a drive that cannot read it finds no address marks.
  virtual Recording TrackRecording(uint8_t /*cylinder*/, uint8_t /*head*/) const { return {}; }
  // One sector as a rescue reads it: the controller does not pass over a
  // deleted-data mark but says it saw one, and a CRC error leaves the bytes
  // in `out`. A medium without such marks reads as Read does.
  virtual uint8_t ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                             bool& deleted) {
    deleted = false;
    return Read(cylinder, head, sector, 1, out);
  }
  // Which revolution of the track side's flux gave the sector at its last
  // read, from 1; 0 where the medium does not read flux.
  virtual uint16_t RevolutionOf(uint8_t /*cylinder*/, uint8_t /*head*/, uint8_t /*sector*/) const {
    return 0;
  }
  // A copy's sector that is not the original: a medium that can record its
  // state (an archive, an image with a map) does so and gives true.
  virtual bool KeepDamage(uint8_t /*cylinder*/, uint8_t /*head*/, uint8_t /*sector*/,
                          SectorOutcome /*outcome*/) {
    return false;
  }
  // The medium leaves the drive or the program ends: everything reaches storage.
  virtual void Flush() {}
  // The program's write pass begins and ends on this diskette. A medium that
  // leaves the drive between the two holds an unfinished copy (the run ended
  // in the write pass through an error, Escape or a signal), which it may keep
  // from standing as a copy: an archive is not saved, a file it made is removed.
  virtual void CopyBegins() {}
  virtual void CopyEnds() {}
  // The program has read this diskette whole as a source (or a further
  // reading of one). A change made to it after this is for a compare to find
  // as a difference, no longer a read that fails.
  virtual void ReadEnds() {}
  // A real diskette keeps its own time; an image takes the drive's when asked.
  virtual bool Physical() const { return false; }
};

}  // namespace mirrox::platform
