#pragma once
// The listing as the run shows it: the lines after a rescue naming the files
// the damage hits, the manifest of the files' SHA-256 hashes, and the holder
// of each sector for the picture.

#include <cstdint>
#include <string>
#include <vector>

#include "host/fat/listing.h"

namespace mirrox::host::fat {

inline constexpr size_t kMostDamageLines = 10;

// One line per region of the file system and per file that has bytes on
// sectors not read good, in the DOS form of its path:
// "SUB\DATA.BIN: 1,024 of 100,000 bytes lost (Track 5, Head 0, sectors 3-4)",
// sides joined by "; "; at most `most` of them, then "and N more".
std::vector<std::string> DamageLines(const Listing& listing, size_t most = kMostDamageLines);

// Lines as sha256sum writes them, "HASH  PATH", for every allocated file
// whose contents were read, its path as the listing gives it.
std::string Manifest(const Listing& listing);

// What each sector of the image holds: a region of the file system, a file
// (an allocated one before a deleted one that had the same sector), or none.
class SectorHolders {
 public:
  explicit SectorHolders(const Listing& listing);
  const FileEntry* FileAt(uint32_t sector) const;
  const Area* AreaAt(uint32_t sector) const;
  // The holder's name: a file's path (" (deleted)" after a deleted one's), a
  // region's name; empty for a sector no one holds.
  std::string NameAt(uint32_t sector) const;

 private:
  const Listing& listing_;
  std::vector<uint32_t> holder_;  // 0: none; then the areas; then the files
};

}  // namespace mirrox::host::fat
