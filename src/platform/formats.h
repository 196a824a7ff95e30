#pragma once
// The diskette formats and drive types of the PC: one table of each, read by
// recognition, image mounting, the write pass, the drives, the host's media
// and the tests. A format's row carries every physical fact of it; what else
// the program needs (buffer sizes, drive reach, recording) is derived here.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/medium.h"

namespace mirrox::platform {

// Drive types as BIOS function 08h reports them.
enum DriveType : uint8_t { k360 = 1, k1200 = 2, k720 = 3, k1440 = 4, k2880 = 5 };

// A recording a drive can make: the data rate as the drive runs it, and
// whether the head steps twice per cylinder (a 40-track diskette in an
// 80-track drive).
struct DriveDensity {
  uint16_t kbps = 0;
  bool doubleStep = false;
  bool operator==(const DriveDensity&) const = default;
};

struct DriveTypeRow {
  uint8_t type;
  uint16_t kiloBytes;    // the format the drive is named after
  uint16_t topRateKbps;  // the fastest recording it reads and writes
  uint16_t rpm;
  uint8_t tracks;  // the tracks of its head's own pitch: 40 or 80
  // What it tries on a diskette it does not know yet, in this order.
  std::array<DriveDensity, 3> densities;
  uint8_t densityCount;
  // The last cylinder its head may be stepped to: two past the last one of
  // its own format, where such drives stop.
  uint8_t lastCylinder;
  // Write precompensation, as a controller puts it on the inner cylinders
  // where the flux changes lie closest: from this cylinder on, changes that
  // crowd each other are written this much apart.
  uint8_t precompCylinder;
  uint16_t precompNs;
};

inline constexpr std::array<DriveTypeRow, 5> kDriveTypes = {{
    {k360, 360, 250, 300, 40, {{{250, false}}}, 1, 41, 20, 125},
    {k1200, 1200, 500, 360, 80, {{{500, false}, {300, true}}}, 2, 83, 40, 125},
    {k720, 720, 250, 300, 80, {{{250, false}}}, 1, 83, 40, 125},
    {k1440, 1440, 500, 300, 80, {{{500, false}, {250, false}}}, 2, 83, 40, 125},
    {k2880, 2880, 1000, 300, 80, {{{500, false}, {1000, false}, {250, false}}}, 3, 83, 40, 63},
}};

// The PC floppy controller's data rate select code of each rate.
struct ControllerRate {
  uint16_t kbps;
  uint8_t code;
};
inline constexpr std::array<ControllerRate, 4> kControllerRates = {{
    {500, 0},
    {300, 1},
    {250, 2},
    {1000, 3},
}};

struct DisketteFormat {
  uint16_t kiloBytes;
  uint8_t tracks;
  uint8_t heads;
  uint8_t sectorsPerTrack;
  uint8_t media;  // the boot sector's media descriptor
  uint16_t rootEntries;
  // Function 17h's format type in a drive of each type, 1 first.
  std::array<uint8_t, kDriveTypes.size()> formatType;
  // Bit n - 1 set: a drive of type n holds the format.
  uint8_t drives;
  uint16_t dataRateKbps;  // in the format's own drive: 250, 500 or 1000
  uint8_t gapReadWrite;   // GAP 3 of reads and writes
  uint8_t gapFormat;      // GAP 3 when the track is laid out
  bool perpendicular;     // recorded perpendicular, as the 2.88 MB diskette is
  uint8_t stepRate;       // the controller's step rate and head unload time, one byte

  constexpr uint32_t Bytes() const { return uint32_t{kiloBytes} * 1024; }
  constexpr bool HeldBy(uint8_t drive_type) const {
    return drive_type >= 1 && drive_type <= kDriveTypes.size() &&
           (drives >> (drive_type - 1) & 1) != 0;
  }
};

inline constexpr uint8_t kAllDrives = 0b11111;
inline constexpr uint8_t kDoubleDensity80 = 0b11100;    // 720 KB, 1.44 MB and 2.88 MB drives
inline constexpr uint8_t kHighDensity = 0b01010;        // 1.2 MB and 1.44 MB drives
inline constexpr uint8_t kThreeAndAHalfHigh = 0b11000;  // 1.44 MB and 2.88 MB drives
inline constexpr uint8_t kExtraHighDensity = 0b10000;   // the 2.88 MB drive

// The gaps and step-rate bytes are the ones the Linux floppy driver gives each
// format in its own drive; the double-density rows take the 360 KB diskette's.
inline constexpr std::array<DisketteFormat, 10> kDisketteFormats = {{
    {160, 40, 1, 8, 0xFE, 64, {1, 2, 4, 4, 4}, kAllDrives, 250, 0x2A, 0x50, false, 0xDF},
    {180, 40, 1, 9, 0xFC, 64, {1, 2, 4, 4, 4}, kAllDrives, 250, 0x2A, 0x50, false, 0xDF},
    {320, 40, 2, 8, 0xFF, 112, {1, 2, 4, 4, 4}, kAllDrives, 250, 0x2A, 0x50, false, 0xDF},
    {360, 40, 2, 9, 0xFD, 112, {1, 2, 4, 4, 4}, kAllDrives, 250, 0x2A, 0x50, false, 0xDF},
    {720, 80, 2, 9, 0xF9, 112, {1, 3, 4, 4, 4}, kDoubleDensity80, 250, 0x2A, 0x50, false, 0xDF},
    {1200, 80, 2, 15, 0xF9, 224, {1, 3, 4, 3, 3}, kHighDensity, 500, 0x1B, 0x54, false, 0xDF},
    {1440, 80, 2, 18, 0xF0, 224, {1, 3, 4, 3, 3}, kThreeAndAHalfHigh, 500, 0x1B, 0x6C, false, 0xCF},
    // Further rows: recognition tries the seven above first.
    {1680, 80, 2, 21, 0xF0, 16, {1, 3, 4, 3, 3}, kThreeAndAHalfHigh, 500, 0x1C, 0x0C, false, 0xCF},
    {1722, 82, 2, 21, 0xF0, 224, {1, 3, 4, 3, 3}, kThreeAndAHalfHigh, 500, 0x25, 0x0C, false, 0xDF},
    {2880, 80, 2, 36, 0xF0, 240, {1, 3, 4, 3, 3}, kExtraHighDensity, 1000, 0x1B, 0x54, true, 0xAF},
}};

// How many rows the PC's own BIOS generation knew; their limits stay theirs.
inline constexpr size_t kClassicFormats = 7;

using FormatTable = std::span<const DisketteFormat>;

constexpr const DriveTypeRow* DriveTypeOf(uint8_t type) {
  for (const DriveTypeRow& row : kDriveTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

constexpr const DriveTypeRow* DriveTypeNamed(uint16_t kilo_bytes) {
  for (const DriveTypeRow& row : kDriveTypes) {
    if (row.kiloBytes == kilo_bytes) return &row;
  }
  return nullptr;
}

// A drive whose type the machine does not know turns as the PC's usual one.
inline constexpr uint8_t kUsualDriveType = k1440;

constexpr uint16_t RpmOfDrive(uint8_t type) {
  const DriveTypeRow* row = DriveTypeOf(type);
  return (row ? row : DriveTypeOf(kUsualDriveType))->rpm;
}

// Head steps per cylinder of a 40-track diskette: two in a drive that steps
// twice for it (an 80-track 5.25" drive, its tracks at 96 per inch against
// the diskette's 48); one wherever the drive's own tracks are the diskette's.
constexpr uint8_t FortyTrackSteps(const DriveTypeRow& drive);

// Whether a drive of `type` takes 5.25" diskettes; the others take 3.5" ones.
constexpr bool FiveAndAQuarterInch(uint8_t drive_type) {
  return drive_type == k360 || drive_type == k1200;
}

// What a drive tries on a diskette it does not know yet, in order.
constexpr std::span<const DriveDensity> DensitiesOf(const DriveTypeRow& drive) {
  return std::span<const DriveDensity>(drive.densities.data(), drive.densityCount);
}

constexpr uint8_t FortyTrackSteps(const DriveTypeRow& drive) {
  for (const DriveDensity& density : DensitiesOf(drive)) {
    if (density.doubleStep) return 2;
  }
  return 1;
}

// The controller's rate select code; nullopt for a rate it does not run.
constexpr std::optional<uint8_t> ControllerRateCode(uint16_t kbps) {
  for (const ControllerRate& rate : kControllerRates) {
    if (rate.kbps == kbps) return rate.code;
  }
  return std::nullopt;
}

// The drive the format is made for: the first type that holds it.
constexpr const DriveTypeRow& OwnDriveOf(const DisketteFormat& format) {
  for (const DriveTypeRow& row : kDriveTypes) {
    if (format.HeldBy(row.type)) return row;
  }
  return kDriveTypes.back();
}

// The format's rate as a drive of `drive_type` records it: a drive that turns
// faster than the format's own runs its tracks by faster, where it has such a
// density (a 360 KB diskette in a 1.2 MB drive: 300 kbit/s at 360 rpm).
constexpr uint16_t DataRateIn(const DisketteFormat& format, uint8_t drive_type) {
  const DriveTypeRow* drive = DriveTypeOf(drive_type);
  const DriveTypeRow& own = OwnDriveOf(format);
  if (!drive || drive->rpm == own.rpm) return format.dataRateKbps;
  const auto scaled = static_cast<uint16_t>(uint32_t{format.dataRateKbps} * drive->rpm / own.rpm);
  for (const DriveDensity& density : DensitiesOf(*drive)) {
    if (density.kbps == scaled) return scaled;
  }
  return format.dataRateKbps;
}

// The density a drive of `drive_type` records the format with.
constexpr DriveDensity DensityIn(const DisketteFormat& format, uint8_t drive_type) {
  const uint16_t kbps = DataRateIn(format, drive_type);
  if (const DriveTypeRow* drive = DriveTypeOf(drive_type)) {
    for (const DriveDensity& density : DensitiesOf(*drive)) {
      if (density.kbps == kbps) return density;
    }
  }
  return {kbps, false};
}

// The rate, in the format's own drive, of a density a drive of `drive_type`
// runs: that of the first format it holds that it records so.
constexpr uint16_t OwnRateOf(DriveDensity density, uint8_t drive_type) {
  for (const DisketteFormat& format : kDisketteFormats) {
    if (format.HeldBy(drive_type) && DataRateIn(format, drive_type) == density.kbps) {
      return format.dataRateKbps;
    }
  }
  return density.kbps;
}

// The drive's speed; the format's own drive's when the type is unknown.
constexpr uint16_t RpmIn(const DisketteFormat& format, uint8_t drive_type) {
  const DriveTypeRow* row = DriveTypeOf(drive_type);
  return row ? row->rpm : OwnDriveOf(format).rpm;
}

// The data bytes one revolution holds at this rate and speed.
constexpr uint32_t TrackBytesAt(uint16_t kbps, uint16_t rpm) {
  return uint32_t{kbps} * 1000 / 8 * 60 / rpm;
}

// The raw track in bytes: one revolution at the drive's data rate.
constexpr uint32_t TrackBytesIn(const DisketteFormat& format, uint8_t drive_type) {
  const uint16_t own = OwnDriveOf(format).type;
  const uint8_t drive = DriveTypeOf(drive_type) ? drive_type : static_cast<uint8_t>(own);
  return TrackBytesAt(DataRateIn(format, drive), RpmIn(format, drive));
}

inline constexpr uint8_t kMaxSectorsPerTrack =
    std::max_element(kDisketteFormats.begin(), kDisketteFormats.end(),
                     [](const DisketteFormat& a, const DisketteFormat& b) {
                       return a.sectorsPerTrack < b.sectorsPerTrack;
                     })
        ->sectorsPerTrack;

inline constexpr uint8_t kMaxTracks =
    std::max_element(
        kDisketteFormats.begin(), kDisketteFormats.end(),
        [](const DisketteFormat& a, const DisketteFormat& b) { return a.tracks < b.tracks; })
        ->tracks;

inline constexpr uint8_t kMaxHeads =
    std::max_element(
        kDisketteFormats.begin(), kDisketteFormats.end(),
        [](const DisketteFormat& a, const DisketteFormat& b) { return a.heads < b.heads; })
        ->heads;

constexpr uint32_t OwnTrackBytes(const DisketteFormat& format) {
  return TrackBytesIn(format, OwnDriveOf(format).type);
}

inline constexpr uint32_t kMaxTrackBytes =
    OwnTrackBytes(*std::max_element(kDisketteFormats.begin(), kDisketteFormats.end(),
                                    [](const DisketteFormat& a, const DisketteFormat& b) {
                                      return OwnTrackBytes(a) < OwnTrackBytes(b);
                                    }));

// The most sectors per track a boot sector of this row may claim: the
// classic rows keep the bound they always had, a further row widens it to
// its own track.
constexpr uint8_t MostSectorsClaimed(const DisketteFormat& format) {
  uint8_t classic = 0;
  for (size_t i = 0; i < kClassicFormats; ++i) {
    classic = std::max(classic, kDisketteFormats[i].sectorsPerTrack);
  }
  return std::max(classic, format.sectorsPerTrack);
}

// The row of a size in kilobytes whose media descriptor is `media`.
constexpr const DisketteFormat* FormatOfSize(uint16_t kilo_bytes, uint8_t media) {
  for (const DisketteFormat& format : kDisketteFormats) {
    if (format.kiloBytes == kilo_bytes && format.media == media) return &format;
  }
  return nullptr;
}

// The row of an image file of `bytes`.
constexpr const DisketteFormat* FormatOfBytes(uint64_t bytes) {
  for (const DisketteFormat& format : kDisketteFormats) {
    if (format.Bytes() == bytes) return &format;
  }
  return nullptr;
}

// The row with this many tracks and sectors per track; else the first with
// the tracks; else the last.
constexpr const DisketteFormat& FormatOfShape(uint8_t tracks, uint8_t sectors_per_track,
                                              FormatTable formats = kDisketteFormats) {
  for (const DisketteFormat& format : formats) {
    if (format.tracks == tracks && format.sectorsPerTrack == sectors_per_track) return format;
  }
  for (const DisketteFormat& format : formats) {
    if (format.tracks == tracks) return format;
  }
  return formats.back();
}

// The row a drive of `drive_type` lays a track side of this many sectors out
// by: the first it holds with as many (every type for an unknown drive);
// else the one it holds with the fewest more; else the fullest it holds.
constexpr const DisketteFormat& LayoutRow(uint8_t drive_type, uint8_t sectors_per_track,
                                          FormatTable formats = kDisketteFormats) {
  const bool known = DriveTypeOf(drive_type) != nullptr;
  const DisketteFormat* exact = nullptr;
  const DisketteFormat* roomier = nullptr;
  const DisketteFormat* fullest = nullptr;
  for (const DisketteFormat& format : formats) {
    if (known && !format.HeldBy(drive_type)) continue;
    if (!exact && format.sectorsPerTrack == sectors_per_track) exact = &format;
    if (format.sectorsPerTrack > sectors_per_track &&
        (!roomier || format.sectorsPerTrack < roomier->sectorsPerTrack)) {
      roomier = &format;
    }
    if (!fullest || format.sectorsPerTrack > fullest->sectorsPerTrack) fullest = &format;
  }
  if (exact) return *exact;
  if (roomier) return *roomier;
  return fullest ? *fullest : formats.back();
}

// The row a track side recorded at `kbps` (the format's own rate) with this
// many sectors belongs to at this cylinder: the smallest track that holds
// the sectors and reaches the cylinder; else the largest at the rate.
constexpr const DisketteFormat& FormatOfTrack(uint16_t kbps, uint8_t sectors_per_track,
                                              uint8_t cylinder,
                                              FormatTable formats = kDisketteFormats) {
  const DisketteFormat* best = nullptr;
  const DisketteFormat* largest = nullptr;
  for (const DisketteFormat& format : formats) {
    if (format.dataRateKbps != kbps) continue;
    if (!largest || format.sectorsPerTrack > largest->sectorsPerTrack) largest = &format;
    if (format.sectorsPerTrack >= sectors_per_track && format.tracks > cylinder &&
        (!best || format.sectorsPerTrack < best->sectorsPerTrack)) {
      best = &format;
    }
  }
  if (best) return *best;
  return largest ? *largest : formats.back();
}

// GAP 3 of reads and writes in a drive of `drive_type`: a 360 rpm drive
// running a double-density diskette at 300 kbit/s takes a shorter one.
constexpr uint8_t GapReadWriteIn(const DisketteFormat& format, uint8_t drive_type) {
  constexpr uint8_t kGapAt300Kbps = 0x23;
  return DensityIn(format, drive_type).doubleStep ? kGapAt300Kbps : format.gapReadWrite;
}

// The cylinders a drive of `type` reaches: those of the longest format it holds.
constexpr uint8_t CylindersOf(uint8_t drive_type, FormatTable formats = kDisketteFormats) {
  uint8_t cylinders = 0;
  for (const DisketteFormat& format : formats) {
    if (format.HeldBy(drive_type)) cylinders = std::max(cylinders, format.tracks);
  }
  return cylinders != 0 ? cylinders : kMaxTracks;
}

// The recording a drive of `type` gives a track of this many sectors: that
// of the row it lays it out by, at the drive's speed.
constexpr Recording StandardRecording(uint8_t drive_type, uint8_t sectors_per_track,
                                      FormatTable formats = kDisketteFormats) {
  const DisketteFormat& row = LayoutRow(drive_type, sectors_per_track, formats);
  return {DataRateIn(row, drive_type), true, RpmIn(row, drive_type)};
}

// Whether a drive of `type` can lay out a track of this many sectors: some
// format it holds has as many; unknown types take anything.
constexpr bool DriveFormats(uint8_t drive_type, uint8_t sectors_per_track,
                            FormatTable formats = kDisketteFormats) {
  if (!DriveTypeOf(drive_type)) return true;
  for (const DisketteFormat& format : formats) {
    if (format.HeldBy(drive_type) && format.sectorsPerTrack >= sectors_per_track) return true;
  }
  return false;
}

// Double density: the slowest density of some drive (250 kbit/s, or 300 at
// 360 rpm); a faster rate is high density or above.
constexpr bool DoubleDensity(uint16_t kbps) {
  for (const DriveTypeRow& drive : kDriveTypes) {
    uint16_t slowest = UINT16_MAX;
    for (const DriveDensity& density : DensitiesOf(drive)) {
      slowest = std::min(slowest, density.kbps);
    }
    if (slowest == kbps) return true;
  }
  return false;
}

// Whether a drive of `type` can read a track recorded so; unknown types and
// recordings are taken as they come. Every drive reads double density (the
// slowest density of any drive, at its speed), and anything up to its fastest.
constexpr bool DriveReads(uint8_t drive_type, Recording recording) {
  const DriveTypeRow* row = DriveTypeOf(drive_type);
  if (!row || recording.kbps == 0) return true;
  if (!recording.mfm) return false;  // the PC's controller is driven in MFM only
  return recording.kbps <= row->topRateKbps || DoubleDensity(recording.kbps);
}

}  // namespace mirrox::platform
