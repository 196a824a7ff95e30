#pragma once
// The files on a diskette as it was copied: its FAT file system (FAT12, and
// FAT16 where a 2.88 MB diskette has it) read from the image the copy holds,
// never from the source again. Every file and directory, allocated or
// deleted, with its names, attributes, times, clusters and where its bytes
// lie in the image, hashed, and which of those bytes lie on sectors the copy
// did not read good. What is wrong with the file system (copies of the FAT
// that differ, cross-linked, looping or out-of-range chains, a directory
// that holds itself) is told where it is found and never followed forever.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/fat/code_page.h"
#include "platform/medium.h"

namespace mirrox::host::fat {

using SectorState = platform::SectorOutcome;

// Whether the bytes the image holds of a sector are not the diskette's: its
// data failed the CRC, or was never found or read.
constexpr bool Lost(SectorState state) {
  return state != SectorState::kGood && state != SectorState::kDeleted;
}

// The report's name of a state: "bad-data", "not-found", ...
const char* StateName(SectorState state);

// What the listing reads: the diskette image as copied, 512-byte sectors in
// track, head, sector order (the boot sector's sectors per track and heads),
// and what became of each sector; none given: every sector good.
struct Diskette {
  std::span<const uint8_t> image;
  std::span<const SectorState> sectors;
  CodePage codePage = CodePage::k437;
};

enum class FatType : uint8_t { kFat12 = 12, kFat16 = 16 };

// The boot sector's figures and the layout they make.
struct Volume {
  FatType type = FatType::kFat12;
  std::string oemName;
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fats = 0;
  uint16_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint8_t mediaByte = 0;
  uint16_t sectorsPerFat = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint32_t hiddenSectors = 0;
  // With the extended boot signature: the serial, and with its later form
  // the boot sector's label and file system name, as written.
  std::optional<uint32_t> serial;
  std::optional<std::string> bootLabel;
  std::optional<std::string> fileSystemName;

  uint32_t rootSector = 0;  // the first sector of each region
  uint32_t rootSectors = 0;
  uint32_t dataSector = 0;
  uint32_t clusters = 0;  // data clusters, numbered from 2

  uint32_t ClusterBytes() const { return uint32_t{sectorsPerCluster} * bytesPerSector; }
};

struct SectorAddress {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;  // from 1
  bool operator==(const SectorAddress&) const = default;
};

// A stretch of a file's contents that lies contiguous in the image.
struct ByteRun {
  uint32_t fileOffset = 0;
  uint32_t imageOffset = 0;
  uint32_t length = 0;
};

// The bytes of a file (or a region of the file system) on one sector that
// was not read good.
struct LostRange {
  uint32_t offset = 0;  // in the file, or in the region
  uint32_t length = 0;
  uint32_t sectorIndex = 0;  // in the image
  SectorAddress address;
  SectorState state = SectorState::kNotRead;
};

uint32_t LostBytes(const std::vector<LostRange>& lost);

struct Digests {
  std::array<uint8_t, 16> md5{};
  std::array<uint8_t, 20> sha1{};
  std::array<uint8_t, 32> sha256{};
};

// The times of a directory entry as the FAT holds them: local wall-clock
// time, no zone; a zero date is a time never written.
struct EntryTimes {
  uint16_t writeTime = 0;
  uint16_t writeDate = 0;
  uint16_t createTime = 0;
  uint16_t createDate = 0;
  uint8_t createHundredths = 0;  // 0 to 199, added to the 2-second time
  uint16_t accessDate = 0;
};

namespace attribute {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolumeLabel = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
}  // namespace attribute

constexpr size_t kNoParent = static_cast<size_t>(-1);

struct FileEntry {
  std::string path;           // "SUB/A long name.txt", long names between '/'
  std::string shortName;      // "ALONGN~1.TXT"; a deleted entry's first character '_'
  std::string longName;       // empty where the entry has no long name
  size_t parent = kNoParent;  // the directory's index in the listing; none: the root
  uint32_t entryOffset = 0;   // of the 8.3 entry in the image
  uint8_t attributes = 0;
  bool directory = false;
  bool deleted = false;
  // The entry's size; a directory's is its chain's, as it was followed.
  uint32_t size = 0;
  EntryTimes times;
  uint32_t firstCluster = 0;
  uint32_t clusters = 0;  // in its chain as followed (a deleted entry's: as recovered)
  std::vector<ByteRun> runs;
  uint32_t readBytes = 0;          // what the runs hold: the contents read
  std::optional<Digests> digests;  // of the contents read; none where none could be
  std::vector<LostRange> lost;
  std::vector<std::string> problems;
};

// A region of the file system outside the files: the boot sector, each FAT,
// the root directory.
struct Area {
  std::string name;
  uint32_t firstSector = 0;
  uint32_t sectors = 0;
  std::vector<LostRange> lost;
};

struct Listing {
  Volume volume;
  CodePage codePage = CodePage::k437;
  std::optional<std::string> label;  // the root directory's volume label entry
  // Each directory followed by what it holds; a deque, which grows without
  // moving what it holds: thousands of entries never stand twice in memory.
  std::deque<FileEntry> files;
  std::vector<Area> areas;
  std::vector<std::string> problems;  // of the file system as a whole
  // Cylinder, head and sector of a sector of the image.
  SectorAddress AddressOf(uint32_t sector_index) const;
  // The DOS form of a file's path, 8.3 names between '\': "SUB\ALONGN~1.TXT".
  std::string DosPathOf(const FileEntry& file) const;
};

// A volume serial as DOS shows it: "1A2B-3C4D".
std::string SerialText(uint32_t serial);

// The listing of the file system on the diskette; a failure, whose reason
// begins "no file system: ", where the boot sector's figures make none.
Result<Listing> ReadFiles(const Diskette& diskette);

}  // namespace mirrox::host::fat
