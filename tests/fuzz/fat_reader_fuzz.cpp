// Any bytes as a diskette image, whole or with sectors lost: the listing of
// its files ends, or names why there is no file system; what it lists lies
// in the image, its lost bytes on the sectors given as lost, and every view
// of it (the report's files, the DFXML, the damage lines, the manifest, the
// sector holders) is made without a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "host/fat/dfxml.h"
#include "host/fat/files_json.h"
#include "host/fat/listing.h"
#include "host/fat/views.h"

namespace fat = mirrox::host::fat;

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

void Views(const mirrox::host::Result<fat::Listing>& listing) {
  fat::FilesJson(listing).dump();
  fat::FileSystemJson(listing).dump();
  Check(fat::DfxmlDocument({"mirrox", "2.00", "fuzz", "", "fuzz.img"}, listing).Ok());
  if (!listing) return;
  fat::DamageLines(*listing);
  fat::Manifest(*listing);
  const fat::SectorHolders holders(*listing);
  for (uint32_t s = 0; s < listing->volume.totalSectors; ++s) holders.NameAt(s);
}

void Examine(std::span<const uint8_t> image, std::span<const fat::SectorState> states) {
  const mirrox::host::Result<fat::Listing> listing =
      fat::ReadFiles({image, states, fat::CodePage::k437});
  if (!listing) {
    Check(!listing.Reason().empty());
    Views(listing);
    return;
  }
  for (const fat::FileEntry& file : listing->files) {
    Check(file.parent == fat::kNoParent || file.parent < listing->files.size());
    uint32_t read = 0;
    for (const fat::ByteRun& run : file.runs) {
      Check(uint64_t{run.imageOffset} + run.length <= image.size());
      read += run.length;
    }
    Check(read == file.readBytes);
    for (const fat::LostRange& range : file.lost) {
      Check(!states.empty() && fat::Lost(states[range.sectorIndex]));
      Check(range.offset + range.length <= file.readBytes);
    }
  }
  Views(listing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> image(data, size);
  Examine(image, {});
  // Again with every sector whose first byte is odd lost, each kind in turn.
  std::vector<fat::SectorState> states(size / 512, fat::SectorState::kGood);
  for (size_t s = 0; s < states.size(); ++s) {
    if ((data[s * 512] & 1) != 0) states[s] = static_cast<fat::SectorState>(1 + s % 5);
  }
  Examine(image, states);
  return 0;
}
