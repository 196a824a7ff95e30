#include "host/fat/listing.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "host/files/hashes.h"

namespace mirrox::host::fat {

namespace {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kEntryBytes = 32;

// The boot sector's fields.
namespace boot {
constexpr size_t kOemName = 3;
constexpr size_t kOemNameBytes = 8;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kFats = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kMediaByte = 21;
constexpr size_t kSectorsPerFat = 22;
constexpr size_t kSectorsPerTrack = 24;
constexpr size_t kHeads = 26;
constexpr size_t kHiddenSectors = 28;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kSignature = 38;
constexpr size_t kSerial = 39;
constexpr size_t kLabel = 43;
constexpr size_t kLabelBytes = 11;
constexpr size_t kFileSystemName = 54;
constexpr size_t kFileSystemNameBytes = 8;
constexpr uint8_t kSerialOnly = 0x28;  // the signature of a serial without label
constexpr uint8_t kExtended = 0x29;
constexpr uint8_t kMostFats = 2;
}  // namespace boot

// A directory entry's fields.
namespace entry {
constexpr size_t kNameBytes = 11;
constexpr size_t kBaseBytes = 8;
constexpr size_t kAttributes = 11;
constexpr size_t kCase = 12;
constexpr size_t kCreateHundredths = 13;
constexpr size_t kCreateTime = 14;
constexpr size_t kCreateDate = 16;
constexpr size_t kAccessDate = 18;
constexpr size_t kWriteTime = 22;
constexpr size_t kWriteDate = 24;
constexpr size_t kFirstCluster = 26;
constexpr size_t kSize = 28;
constexpr uint8_t kEnd = 0x00;      // no entry here nor after
constexpr uint8_t kDeleted = 0xE5;  // the first byte of a deleted entry
constexpr uint8_t kStandsForE5 = 0x05;
constexpr uint8_t kUnknownFirst = '_';  // what a deleted entry's first character shows as
// Windows NT's case of an 8.3 name without a long name.
constexpr uint8_t kLowerBase = 0x08;
constexpr uint8_t kLowerExtension = 0x10;
}  // namespace entry

// A long name's entries: its piece's number, the last one's flag, the
// checksum of the 8.3 name they belong to, and where its 13 characters lie.
namespace long_name {
constexpr uint8_t kAttributes = 0x0F;
constexpr uint8_t kAttributeMask = 0x3F;
constexpr uint8_t kLast = 0x40;
constexpr uint8_t kOrdinalMask = 0x1F;
constexpr size_t kMostPieces = 20;
constexpr size_t kChecksum = 13;
constexpr std::array<size_t, 13> kCharacters = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
}  // namespace long_name

constexpr uint32_t kFirstCluster = 2;
constexpr uint32_t kFat12Clusters = 4085;  // a FAT with fewer clusters is FAT12
constexpr uint32_t kFat16Clusters = 65525;
// FAT12's entries are widened to FAT16's: FF7h is FFF7h.
constexpr uint16_t kFat12Widening = 0xF000;
constexpr uint16_t kFat12Reserved = 0x0FF0;
constexpr uint16_t kBadCluster = 0xFFF7;
constexpr uint16_t kFirstEndOfChain = 0xFFF8;

uint16_t Word(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
uint32_t Dword(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{Word(bytes, at)} | uint32_t{Word(bytes, at + 2)} << 16;
}

std::string WithoutTrailingSpaces(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string Number(uint64_t value) {
  return std::to_string(value);
}

Failure NoFileSystem(const std::string& why) {
  return {"no file system: " + why};
}

Result<Volume> ReadBootSector(std::span<const uint8_t> image) {
  if (image.size() < kSectorBytes) return NoFileSystem("the image holds no boot sector");
  Volume v;
  v.oemName = WithoutTrailingSpaces(
      NameText(image.subspan(boot::kOemName, boot::kOemNameBytes), CodePage::k437));
  v.bytesPerSector = Word(image, boot::kBytesPerSector);
  v.sectorsPerCluster = image[boot::kSectorsPerCluster];
  v.reservedSectors = Word(image, boot::kReservedSectors);
  v.fats = image[boot::kFats];
  v.rootEntries = Word(image, boot::kRootEntries);
  const uint16_t total16 = Word(image, boot::kTotalSectors16);
  v.totalSectors = total16 != 0 ? total16 : Dword(image, boot::kTotalSectors32);
  v.mediaByte = image[boot::kMediaByte];
  v.sectorsPerFat = Word(image, boot::kSectorsPerFat);
  v.sectorsPerTrack = Word(image, boot::kSectorsPerTrack);
  v.heads = Word(image, boot::kHeads);
  v.hiddenSectors = Dword(image, boot::kHiddenSectors);
  const uint8_t signature = image[boot::kSignature];
  if (signature == boot::kSerialOnly || signature == boot::kExtended) {
    v.serial = Dword(image, boot::kSerial);
  }
  if (signature == boot::kExtended) {
    v.bootLabel = WithoutTrailingSpaces(
        NameText(image.subspan(boot::kLabel, boot::kLabelBytes), CodePage::k437));
    v.fileSystemName = WithoutTrailingSpaces(
        NameText(image.subspan(boot::kFileSystemName, boot::kFileSystemNameBytes), CodePage::k437));
  }

  const std::string gives = "the boot sector gives ";
  if (v.bytesPerSector != kSectorBytes) {
    return NoFileSystem(gives + Number(v.bytesPerSector) + " bytes per sector, not 512");
  }
  if (v.sectorsPerCluster == 0 || (v.sectorsPerCluster & (v.sectorsPerCluster - 1)) != 0) {
    return NoFileSystem(gives + Number(v.sectorsPerCluster) + " sectors per cluster");
  }
  if (v.reservedSectors == 0) return NoFileSystem(gives + "no reserved sectors");
  if (v.fats == 0 || v.fats > boot::kMostFats) {
    return NoFileSystem(gives + Number(v.fats) + " copies of the FAT");
  }
  if (v.rootEntries == 0) return NoFileSystem(gives + "no root directory entries");
  if (v.sectorsPerFat == 0) return NoFileSystem(gives + "no sectors per FAT");
  if (v.sectorsPerTrack == 0 || v.heads == 0) {
    return NoFileSystem(gives + Number(v.sectorsPerTrack) + " sectors per track and " +
                        Number(v.heads) + " heads");
  }
  const auto image_sectors = static_cast<uint32_t>(image.size() / kSectorBytes);
  if (v.totalSectors == 0) return NoFileSystem(gives + "no sectors");
  if (v.totalSectors > image_sectors) {
    return NoFileSystem("the boot sector counts " + Number(v.totalSectors) +
                        " sectors, the diskette holds " + Number(image_sectors));
  }
  v.rootSector = v.reservedSectors + uint32_t{v.fats} * v.sectorsPerFat;
  v.rootSectors = (uint32_t{v.rootEntries} * kEntryBytes + kSectorBytes - 1) / kSectorBytes;
  v.dataSector = v.rootSector + v.rootSectors;
  if (v.dataSector >= v.totalSectors) {
    return NoFileSystem("its FATs and root directory take " + Number(v.dataSector) + " of its " +
                        Number(v.totalSectors) + " sectors");
  }
  v.clusters = (v.totalSectors - v.dataSector) / v.sectorsPerCluster;
  if (v.clusters == 0) return NoFileSystem("it leaves no room for a cluster");
  if (v.clusters >= kFat16Clusters) {
    return NoFileSystem("its " + Number(v.clusters) +
                        " clusters make FAT32, which no diskette has");
  }
  v.type = v.clusters < kFat12Clusters ? FatType::kFat12 : FatType::kFat16;
  const uint32_t fat_bytes = uint32_t{v.sectorsPerFat} * kSectorBytes;
  const uint32_t entries = v.type == FatType::kFat12 ? fat_bytes * 2 / 3 : fat_bytes / 2;
  if (entries < v.clusters + kFirstCluster) {
    return NoFileSystem("its FAT of " + Number(v.sectorsPerFat) + " sectors has room for " +
                        Number(entries) + " entries, not the " +
                        Number(v.clusters + kFirstCluster) + " of its clusters");
  }
  return v;
}

// A chain of clusters as the byte runs it makes in the image.
struct Chain {
  std::vector<ByteRun> runs;
  uint32_t clusters = 0;
  uint32_t Bytes() const { return runs.empty() ? 0 : runs.back().fileOffset + runs.back().length; }
};

// The runs of a chain as far as a file of `size` bytes reaches.
std::vector<ByteRun> EndedAt(std::vector<ByteRun> runs, uint32_t size) {
  while (!runs.empty() && runs.back().fileOffset >= size) runs.pop_back();
  if (!runs.empty())
    runs.back().length = std::min(runs.back().length, size - runs.back().fileOffset);
  return runs;
}

// A directory entry found, and the long name that goes with it.
struct Found {
  uint32_t offset = 0;
  std::string longName;
};

// A directory being listed: its entries, how far, and whose they are.
struct Frame {
  std::vector<Found> entries;
  size_t next = 0;
  size_t directory = kNoParent;
  bool deleted = false;
};

// The 8.3 name's checksum that its long name's entries carry.
uint8_t Checksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (size_t i = 0; i < entry::kNameBytes; ++i) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  }
  return sum;
}

// Whether a deleted entry, its first byte lost, can be the one of `checksum`.
bool DeletedChecksumFits(const uint8_t* name, uint8_t checksum) {
  std::array<uint8_t, entry::kNameBytes> bytes{};
  std::copy_n(name, bytes.size(), bytes.begin());
  for (int first = 0; first < 256; ++first) {
    bytes[0] = static_cast<uint8_t>(first);
    if (Checksum(bytes.data()) == checksum) return true;
  }
  return false;
}

// A long name from its entries in the order they lie (the last piece first).
std::string LongNameOf(const std::vector<const uint8_t*>& pieces) {
  std::vector<char16_t> units;
  units.reserve(pieces.size() * long_name::kCharacters.size());
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
    for (size_t at : long_name::kCharacters) {
      units.push_back(static_cast<char16_t>((*piece)[at] | (*piece)[at + 1] << 8));
    }
  }
  return Utf16Text(units);
}

bool DotEntry(const uint8_t* e) {
  static constexpr std::string_view kDot = ".          ";
  static constexpr std::string_view kDotDot = "..         ";
  const std::string_view name(reinterpret_cast<const char*>(e), entry::kNameBytes);
  return name == kDot || name == kDotDot;
}

// Whether the 32 bytes can be an 8.3 entry: no control code nor a character
// DOS refuses in a name, and not blank.
bool NameValid(const uint8_t* e) {
  static constexpr std::string_view kRefused = "\"*+,./:;<=>?[\\]|";
  if (e[0] == ' ') return false;
  for (size_t i = 0; i < entry::kNameBytes; ++i) {
    const uint8_t c = e[i];
    if (i == 0 && (c == entry::kDeleted || c == entry::kStandsForE5)) continue;
    if (c < 0x20 || kRefused.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// "NAME.EXT" of an entry; `shown` applies the case Windows NT records.
std::string ShortNameOf(const uint8_t* e, CodePage page, bool shown) {
  std::array<uint8_t, entry::kNameBytes> name{};
  std::copy_n(e, name.size(), name.begin());
  if (name[0] == entry::kDeleted) name[0] = entry::kUnknownFirst;
  if (name[0] == entry::kStandsForE5) name[0] = entry::kDeleted;
  const std::span<const uint8_t> bytes(name);
  std::string base = WithoutTrailingSpaces(NameText(bytes.first(entry::kBaseBytes), page));
  std::string extension = WithoutTrailingSpaces(NameText(bytes.subspan(entry::kBaseBytes), page));
  if (shown && (e[entry::kCase] & entry::kLowerBase) != 0) base = Lowered(base);
  if (shown && (e[entry::kCase] & entry::kLowerExtension) != 0) extension = Lowered(extension);
  return extension.empty() ? base : base + "." + extension;
}

class Walker {
 public:
  Walker(const Diskette& diskette, Listing& listing)
      : image_(diskette.image),
        states_(diskette.sectors),
        listing_(listing),
        v_(listing.volume),
        owner_(v_.clusters + kFirstCluster, 0),
        followedBy_(v_.clusters + kFirstCluster, 0),
        walked_(v_.clusters + kFirstCluster, false) {}

  void Run();

 private:
  SectorState StateOf(uint32_t sector) const {
    return states_.empty() ? SectorState::kGood : states_[sector];
  }
  bool InRange(uint32_t cluster) const {
    return cluster >= kFirstCluster && cluster < v_.clusters + kFirstCluster;
  }
  uint32_t ClusterOffset(uint32_t cluster) const {
    return (v_.dataSector + (cluster - kFirstCluster) * v_.sectorsPerCluster) * kSectorBytes;
  }
  uint32_t ClusterAt(uint32_t image_offset) const {
    return (image_offset / kSectorBytes - v_.dataSector) / v_.sectorsPerCluster + kFirstCluster;
  }
  std::string ClusterRange() const { return "2 to " + Number(v_.clusters + kFirstCluster - 1); }

  void ReadFat();
  void DescribeAreas();
  void LostIn(const ByteRun& run, std::vector<LostRange>& lost) const;
  void Append(Chain& chain, uint32_t cluster) const;
  Chain Follow(size_t file);
  Chain Recover(size_t file, uint32_t wanted_bytes);
  void CrossLinked(size_t file, size_t other, uint32_t cluster);
  std::vector<Found> Entries(const std::vector<ByteRun>& runs, bool deleted, size_t directory);
  size_t Add(const Found& found, size_t directory, bool in_deleted);
  void FollowFile(size_t file);
  bool FollowDirectory(size_t file);
  void Examine(FileEntry& file) const;

  std::span<const uint8_t> image_;
  std::span<const SectorState> states_;
  Listing& listing_;
  const Volume& v_;
  std::vector<uint16_t> fat_;
  std::vector<uint32_t> owner_;       // the file (its index + 1) whose chain claims a cluster
  std::vector<uint32_t> followedBy_;  // the file whose chain was followed through it last
  std::vector<bool> walked_;          // listed as a directory's cluster
};

// Each sector of the FAT from its first copy, unless that one was not read
// good and another copy's was; how the copies differ is told.
void Walker::ReadFat() {
  const auto at = [](uint32_t sector) { return size_t{sector} * kSectorBytes; };
  const auto copy = [&](uint32_t n) {
    return image_.subspan(at(v_.reservedSectors + n * v_.sectorsPerFat), at(v_.sectorsPerFat));
  };
  const auto sector_of = [&](uint32_t n, uint32_t s) {
    return copy(n).subspan(at(s), kSectorBytes);
  };
  std::vector<uint8_t> bytes(copy(0).begin(), copy(0).end());
  uint32_t replaced = 0;
  for (uint32_t s = 0; s < v_.sectorsPerFat && v_.fats > 1; ++s) {
    if (!Lost(StateOf(v_.reservedSectors + s))) continue;
    for (uint32_t n = 1; n < v_.fats; ++n) {
      if (Lost(StateOf(v_.reservedSectors + n * v_.sectorsPerFat + s))) continue;
      const auto good = sector_of(n, s);
      std::copy(good.begin(), good.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at(s)));
      ++replaced;
      break;
    }
  }
  // The copies are compared where both were read good.
  for (uint32_t n = 1; n < v_.fats; ++n) {
    size_t differing = 0;
    size_t first = 0;
    for (uint32_t s = 0; s < v_.sectorsPerFat; ++s) {
      if (Lost(StateOf(v_.reservedSectors + s)) ||
          Lost(StateOf(v_.reservedSectors + n * v_.sectorsPerFat + s))) {
        continue;
      }
      const auto mine = sector_of(0, s);
      const auto other = sector_of(n, s);
      for (size_t i = 0; i < kSectorBytes; ++i) {
        if (mine[i] == other[i]) continue;
        if (differing++ == 0) first = at(s) + i;
      }
    }
    if (differing == 0) continue;
    listing_.problems.push_back("FAT " + Number(n + 1) + " differs from FAT 1 in " +
                                Number(differing) + " bytes, the first at byte " + Number(first) +
                                "; FAT 1 is the one read");
  }
  if (replaced > 0) {
    listing_.problems.push_back(
        Number(replaced) + " sectors of FAT 1 were not read good; another copy's stand for them");
  }
  fat_.resize(v_.clusters + kFirstCluster);
  for (uint32_t n = 0; n < fat_.size(); ++n) {
    if (v_.type == FatType::kFat16) {
      fat_[n] = Word(bytes, size_t{n} * 2);
      continue;
    }
    const uint16_t pair = Word(bytes, size_t{n} * 3 / 2);
    const auto value = static_cast<uint16_t>(n % 2 == 0 ? pair & 0x0FFF : pair >> 4);
    fat_[n] = value >= kFat12Reserved ? static_cast<uint16_t>(value | kFat12Widening) : value;
  }
  if ((fat_[0] & 0xFF) != v_.mediaByte) {
    listing_.problems.push_back("the FAT begins with media byte " + Number(fat_[0] & 0xFF) +
                                ", the boot sector gives " + Number(v_.mediaByte));
  }
}

void Walker::LostIn(const ByteRun& run, std::vector<LostRange>& lost) const {
  if (states_.empty() || run.length == 0) return;
  const uint32_t end = run.imageOffset + run.length;
  for (uint32_t s = run.imageOffset / kSectorBytes; s * kSectorBytes < end; ++s) {
    const SectorState state = StateOf(s);
    if (!Lost(state)) continue;
    const uint32_t from = std::max(run.imageOffset, s * kSectorBytes);
    const uint32_t to = std::min(end, (s + 1) * kSectorBytes);
    lost.push_back(
        {run.fileOffset + from - run.imageOffset, to - from, s, listing_.AddressOf(s), state});
  }
}

void Walker::DescribeAreas() {
  const auto area = [&](std::string name, uint32_t first, uint32_t sectors) {
    Area a{std::move(name), first, sectors, {}};
    LostIn({0, first * kSectorBytes, sectors * kSectorBytes}, a.lost);
    listing_.areas.push_back(std::move(a));
  };
  area("boot sector", 0, v_.reservedSectors);
  for (uint32_t n = 0; n < v_.fats; ++n) {
    area("FAT " + Number(n + 1), v_.reservedSectors + n * v_.sectorsPerFat, v_.sectorsPerFat);
  }
  area("root directory", v_.rootSector, v_.rootSectors);
}

void Walker::Append(Chain& chain, uint32_t cluster) const {
  const uint32_t offset = ClusterOffset(cluster);
  const uint32_t bytes = v_.ClusterBytes();
  if (!chain.runs.empty() && chain.runs.back().imageOffset + chain.runs.back().length == offset) {
    chain.runs.back().length += bytes;
  } else {
    chain.runs.push_back({chain.Bytes(), offset, bytes});
  }
  ++chain.clusters;
}

void Walker::CrossLinked(size_t file, size_t other, uint32_t cluster) {
  auto& files = listing_.files;
  files[file].problems.push_back("cross-linked with " + listing_.DosPathOf(files[other]) +
                                 " at cluster " + Number(cluster));
  files[other].problems.push_back("cross-linked with " + listing_.DosPathOf(files[file]) +
                                  " at cluster " + Number(cluster));
}

// The chain from the entry's first cluster as the FAT links it, to its end,
// or to where it leaves the diskette's clusters or comes back on itself.
Chain Walker::Follow(size_t file) {
  Chain chain;
  const auto me = static_cast<uint32_t>(file + 1);
  size_t told = kNoParent;  // the file a cross-link was last told with
  std::vector<std::string>& problems = listing_.files[file].problems;
  for (uint32_t cluster = listing_.files[file].firstCluster;;) {
    if (!InRange(cluster)) {
      problems.push_back("its chain reaches cluster " + Number(cluster) +
                         ", outside the clusters " + ClusterRange());
      break;
    }
    if (followedBy_[cluster] == me) {
      problems.push_back("its chain loops back to cluster " + Number(cluster));
      break;
    }
    followedBy_[cluster] = me;
    if (owner_[cluster] == 0) {
      owner_[cluster] = me;
    } else if (owner_[cluster] - 1 != told) {
      told = owner_[cluster] - 1;
      CrossLinked(file, told, cluster);
    }
    Append(chain, cluster);
    const uint16_t next = fat_[cluster];
    if (next >= kFirstEndOfChain) break;
    if (next == kBadCluster || next == 0) {
      problems.push_back("its chain reaches cluster " + Number(cluster) + ", which the FAT marks " +
                         (next == 0 ? "free" : "bad"));
      break;
    }
    cluster = next;
  }
  return chain;
}

// A deleted entry's clusters: from its first, those that follow it as far
// as they are free, until they hold what it held.
Chain Walker::Recover(size_t file, uint32_t wanted_bytes) {
  Chain chain;
  FileEntry& f = listing_.files[file];
  if (wanted_bytes == 0) return chain;
  if (!InRange(f.firstCluster)) {
    f.problems.push_back("its first cluster " + Number(f.firstCluster) +
                         " is outside the clusters " + ClusterRange());
    return chain;
  }
  if (fat_[f.firstCluster] != 0) {
    f.problems.push_back("its first cluster " + Number(f.firstCluster) + " is in use again");
    return chain;
  }
  for (uint32_t c = f.firstCluster; InRange(c) && fat_[c] == 0 && chain.Bytes() < wanted_bytes;
       ++c) {
    Append(chain, c);
  }
  if (chain.Bytes() < wanted_bytes) {
    f.problems.push_back("only " + Number(chain.Bytes()) + " of its " + Number(wanted_bytes) +
                         " bytes lie in free clusters");
  }
  return chain;
}

// The entries of a directory, each with its long name where its long name's
// entries precede it unbroken and carry its checksum. A sector not read good
// holds no entries, nor ends the directory.
std::vector<Found> Walker::Entries(const std::vector<ByteRun>& runs, bool deleted,
                                   size_t directory) {
  std::vector<Found> found;
  std::vector<const uint8_t*> pieces;
  bool pieces_deleted = false;
  uint8_t checksum = 0;
  uint8_t expected = 0;  // the number of the piece that comes next
  uint32_t passed_over = 0;
  uint32_t lost_sectors = 0;
  uint32_t last_lost = 0;
  const bool root = directory == kNoParent;
  // Takes one entry; false at the end of the directory.
  const auto take = [&](uint32_t at) {
    const uint8_t* e = image_.data() + at;
    if (Lost(StateOf(at / kSectorBytes))) {
      if (lost_sectors == 0 || last_lost != at / kSectorBytes) ++lost_sectors;
      last_lost = at / kSectorBytes;
      pieces.clear();
      return true;
    }
    if (e[0] == entry::kEnd) return false;
    const uint8_t attributes = e[entry::kAttributes];
    if ((attributes & long_name::kAttributeMask) == long_name::kAttributes) {
      const uint8_t ordinal = e[0] & long_name::kOrdinalMask;
      if (e[0] == entry::kDeleted) {
        if (!pieces_deleted || e[long_name::kChecksum] != checksum ||
            pieces.size() == long_name::kMostPieces) {
          pieces.clear();
        }
        pieces.push_back(e);
        pieces_deleted = true;
        checksum = e[long_name::kChecksum];
      } else if ((e[0] & long_name::kLast) != 0 && ordinal >= 1 &&
                 ordinal <= long_name::kMostPieces) {
        pieces.assign(1, e);
        pieces_deleted = false;
        checksum = e[long_name::kChecksum];
        expected = static_cast<uint8_t>(ordinal - 1);
      } else if (!pieces.empty() && !pieces_deleted && ordinal == expected && ordinal >= 1 &&
                 e[long_name::kChecksum] == checksum) {
        pieces.push_back(e);
        --expected;
      } else {
        pieces.clear();
      }
      return true;
    }
    const bool entry_deleted = e[0] == entry::kDeleted;
    Found f{at, {}};
    if (!pieces.empty() && pieces_deleted == entry_deleted) {
      const bool fits = entry_deleted ? DeletedChecksumFits(e, checksum)
                                      : expected == 0 && Checksum(e) == checksum;
      if (fits) f.longName = LongNameOf(pieces);
    }
    pieces.clear();
    if ((attributes & attribute::kVolumeLabel) != 0) {
      if (root && !entry_deleted && !listing_.label) {
        listing_.label = WithoutTrailingSpaces(NameText({e, entry::kNameBytes}, listing_.codePage));
      }
    } else if (!DotEntry(e)) {
      if (NameValid(e)) {
        found.push_back(std::move(f));
      } else if (!deleted && !entry_deleted) {
        ++passed_over;
      }
    }
    return true;
  };
  bool more = true;
  for (auto run = runs.begin(); more && run != runs.end(); ++run) {
    const uint32_t end = run->imageOffset + run->length;
    for (uint32_t at = run->imageOffset; more && at + kEntryBytes <= end; at += kEntryBytes) {
      more = take(at);
    }
  }
  const auto tell = [&](const std::string& problem) {
    if (root) {
      listing_.problems.push_back("the root directory: " + problem);
    } else {
      listing_.files[directory].problems.push_back(problem);
    }
  };
  if (lost_sectors > 0) {
    tell(Number(lost_sectors) +
         " sectors of its entries were not read good; what they hold is not listed");
  }
  if (passed_over > 0) tell(Number(passed_over) + " entries that are no file's were passed over");
  return found;
}

void Walker::Examine(FileEntry& file) const {
  Md5 md5;
  Sha1 sha1;
  Sha256 sha256;
  file.readBytes = 0;
  for (const ByteRun& run : file.runs) {
    const auto bytes = image_.subspan(run.imageOffset, run.length);
    md5.Update(bytes);
    sha1.Update(bytes);
    sha256.Update(bytes);
    file.readBytes += run.length;
    LostIn(run, file.lost);
  }
  if (file.readBytes == 0 && (file.size > 0 || file.directory)) return;
  file.digests = Digests{md5.Finish(), sha1.Finish(), sha256.Finish()};
}

void Walker::FollowFile(size_t file) {
  if (listing_.files[file].deleted) {
    Chain chain = Recover(file, listing_.files[file].size);
    FileEntry& f = listing_.files[file];
    f.clusters = chain.clusters;
    f.runs = EndedAt(std::move(chain.runs), f.size);
    return;
  }
  FileEntry& f = listing_.files[file];
  if (f.firstCluster == 0) {
    if (f.size > 0) f.problems.push_back("its " + Number(f.size) + " bytes have no cluster");
    return;
  }
  Chain chain = Follow(file);
  FileEntry& g = listing_.files[file];
  g.clusters = chain.clusters;
  const uint32_t chain_bytes = chain.Bytes();
  if (chain_bytes < g.size) {
    g.problems.push_back("its size is " + Number(g.size) + " bytes; its chain of " +
                         Number(chain.clusters) + " clusters holds " + Number(chain_bytes));
  } else if (chain_bytes - g.size >= v_.ClusterBytes()) {
    const uint32_t needed = (g.size + v_.ClusterBytes() - 1) / v_.ClusterBytes();
    g.problems.push_back("its chain has " + Number(chain.clusters) + " clusters; its " +
                         Number(g.size) + " bytes need " + Number(needed));
  }
  g.runs = EndedAt(std::move(chain.runs), g.size);
}

// Follows a directory's chain; whether its entries are to be listed. A
// directory whose first cluster another entry's chain holds already is not
// followed again: an ancestor's is a directory that contains itself.
bool Walker::FollowDirectory(size_t file) {
  auto& files = listing_.files;
  const uint32_t first = files[file].firstCluster;
  if (files[file].deleted) {
    if (!InRange(first) || fat_[first] != 0 || walked_[first]) return false;
    Chain chain = Recover(file, v_.ClusterBytes());
    FileEntry& f = listing_.files[file];
    f.size = chain.Bytes();
    f.clusters = chain.clusters;
    f.runs = std::move(chain.runs);
    walked_[first] = true;
    return DotEntry(image_.data() + f.runs.front().imageOffset);
  }
  if (first == 0) {
    files[file].problems.push_back("a directory cycle: its first cluster 0 is the root directory");
    return false;
  }
  if (InRange(first) && owner_[first] != 0) {
    const size_t other = owner_[first] - 1;
    for (size_t up = files[file].parent; up != kNoParent; up = files[up].parent) {
      if (up != other) continue;
      files[file].problems.push_back("a directory cycle: its first cluster " + Number(first) +
                                     " is that of " + listing_.DosPathOf(files[other]) +
                                     ", which holds it");
      return false;
    }
    CrossLinked(file, other, first);
    return false;
  }
  Chain chain = Follow(file);
  FileEntry& f = listing_.files[file];
  f.clusters = chain.clusters;
  f.size = chain.Bytes();
  f.runs = std::move(chain.runs);
  for (const ByteRun& run : f.runs) {
    for (uint32_t at = 0; at < run.length; at += v_.ClusterBytes()) {
      walked_[ClusterAt(run.imageOffset + at)] = true;
    }
  }
  return !f.runs.empty();
}

size_t Walker::Add(const Found& found, size_t directory, bool in_deleted) {
  const uint8_t* e = image_.data() + found.offset;
  const std::span<const uint8_t> bytes(e, kEntryBytes);
  FileEntry f;
  f.entryOffset = found.offset;
  f.parent = directory;
  f.attributes = e[entry::kAttributes];
  f.directory = (f.attributes & attribute::kDirectory) != 0;
  f.deleted = in_deleted || e[0] == entry::kDeleted;
  f.shortName = ShortNameOf(e, listing_.codePage, false);
  f.longName = found.longName;
  const std::string name =
      f.longName.empty() ? ShortNameOf(e, listing_.codePage, true) : f.longName;
  f.path = directory == kNoParent ? name : listing_.files[directory].path + "/" + name;
  f.times = {Word(bytes, entry::kWriteTime),  Word(bytes, entry::kWriteDate),
             Word(bytes, entry::kCreateTime), Word(bytes, entry::kCreateDate),
             e[entry::kCreateHundredths],     Word(bytes, entry::kAccessDate)};
  f.firstCluster = Word(bytes, entry::kFirstCluster);
  f.size = f.directory ? 0 : Dword(bytes, entry::kSize);
  listing_.files.push_back(std::move(f));
  return listing_.files.size() - 1;
}

void Walker::Run() {
  ReadFat();
  DescribeAreas();
  std::vector<Frame> stack;
  const uint32_t root_at = v_.rootSector * kSectorBytes;
  stack.push_back({Entries({{0, root_at, v_.rootSectors * kSectorBytes}}, false, kNoParent), 0,
                   kNoParent, false});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const bool in_deleted = frame.deleted;
    const size_t file = Add(frame.entries[frame.next++], frame.directory, in_deleted);
    bool descend = false;
    if (listing_.files[file].directory) {
      descend = FollowDirectory(file);
    } else {
      FollowFile(file);
    }
    FileEntry& f = listing_.files[file];
    Examine(f);
    if (descend) {
      std::vector<Found> entries = Entries(f.runs, f.deleted, file);
      stack.push_back({std::move(entries), 0, file, f.deleted});
    }
  }
}

}  // namespace

const char* StateName(SectorState state) {
  switch (state) {
    case SectorState::kGood:
      return "good";
    case SectorState::kBadData:
      return "bad-data";
    case SectorState::kDeleted:
      return "deleted";
    case SectorState::kDeletedBadData:
      return "deleted-bad-data";
    case SectorState::kNotFound:
      return "not-found";
    case SectorState::kNotRead:
      break;
  }
  return "not-read";
}

std::string SerialText(uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X-%04X", unsigned{serial >> 16}, unsigned{serial & 0xFFFF});
  return text;
}

uint32_t LostBytes(const std::vector<LostRange>& lost) {
  uint32_t bytes = 0;
  for (const LostRange& range : lost) bytes += range.length;
  return bytes;
}

std::string Listing::DosPathOf(const FileEntry& file) const {
  std::string path = file.shortName;
  for (size_t up = file.parent; up != kNoParent; up = files[up].parent) {
    path.insert(0, files[up].shortName + "\\");
  }
  return path;
}

SectorAddress Listing::AddressOf(uint32_t sector_index) const {
  const uint32_t per_cylinder = uint32_t{volume.sectorsPerTrack} * volume.heads;
  return {static_cast<uint8_t>(sector_index / per_cylinder),
          static_cast<uint8_t>(sector_index / volume.sectorsPerTrack % volume.heads),
          static_cast<uint8_t>(sector_index % volume.sectorsPerTrack + 1)};
}

Result<Listing> ReadFiles(const Diskette& diskette) {
  Result<Volume> volume = ReadBootSector(diskette.image);
  if (!volume) return volume.Failed();
  const size_t image_sectors = diskette.image.size() / kSectorBytes;
  if (!diskette.sectors.empty() && diskette.sectors.size() != image_sectors) {
    return Failure{"the states of " + Number(diskette.sectors.size()) + " sectors were given for " +
                   Number(image_sectors) + " sectors"};
  }
  Listing listing;
  listing.volume = std::move(*volume);
  listing.codePage = diskette.codePage;
  Walker(diskette, listing).Run();
  return listing;
}

}  // namespace mirrox::host::fat
