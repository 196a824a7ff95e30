#include "support/mfi_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace mirrox::testing {

namespace {

constexpr char kSignature[16] = "MAMEFLOPPYIMAGE";
constexpr size_t kHeaderBytes = 32;
constexpr size_t kEntryBytes = 16;
constexpr uint32_t kTimeMask = 0x0FFFFFFF;
constexpr uint32_t kKindShift = 28;
constexpr uint32_t kFluxChange = 0;

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t Get32(std::span<const uint8_t> in, size_t at) {
  return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 |
         uint32_t{in[at + 3]} << 24;
}

}  // namespace

MfiDisk MfiOfDiskette(const SimDiskette& diskette, MfiHeader header, uint64_t revolution_ticks) {
  MfiDisk disk{header, {}, {}};
  for (const auto& [address, track] : diskette.tracks) {
    if (address.first >= header.cylinders || address.second >= header.heads) continue;
    std::vector<uint32_t>& changes = disk.sides[address];
    uint64_t at = 0;
    for (uint32_t interval : track.intervals) {
      at += interval;
      changes.push_back(static_cast<uint32_t>(at % revolution_ticks * kMfiTurn / revolution_ticks));
    }
  }
  return disk;
}

std::vector<uint8_t> MfiBytes(const MfiDisk& disk) {
  std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
  for (uint32_t value :
       {disk.header.cylinders, disk.header.heads, disk.header.formFactor, disk.header.variant}) {
    Put32(out, value);
  }
  const size_t entries = out.size();
  out.resize(entries + size_t{disk.header.cylinders} * disk.header.heads * kEntryBytes);
  size_t entry = entries;
  for (uint8_t c = 0; c < disk.header.cylinders; ++c) {
    for (uint8_t h = 0; h < disk.header.heads; ++h, entry += kEntryBytes) {
      const auto side = disk.sides.find({c, h});
      if (side == disk.sides.end() || side->second.empty()) continue;
      std::vector<uint8_t> cells;
      uint32_t last = 0;
      for (uint32_t change : side->second) {
        Put32(cells, kFluxChange << kKindShift | ((change - last) & kTimeMask));
        last = change;
      }
      uLongf packed_bytes = compressBound(static_cast<uLong>(cells.size()));
      std::vector<uint8_t> packed(packed_bytes);
      compress(packed.data(), &packed_bytes, cells.data(), static_cast<uLong>(cells.size()));
      Set32(out, entry, static_cast<uint32_t>(out.size()));
      Set32(out, entry + 4, static_cast<uint32_t>(packed_bytes));
      Set32(out, entry + 8, static_cast<uint32_t>(cells.size()));
      out.insert(out.end(), packed.begin(), packed.begin() + static_cast<long>(packed_bytes));
    }
  }
  return out;
}

MfiDisk ParseMfi(std::span<const uint8_t> bytes) {
  MfiDisk disk;
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kSignature, 16) != 0) return disk;
  disk.header = {Get32(bytes, 16), Get32(bytes, 20), Get32(bytes, 24), Get32(bytes, 28)};
  size_t entry = kHeaderBytes;
  for (uint8_t c = 0; c < disk.header.cylinders; ++c) {
    for (uint8_t h = 0; h < disk.header.heads; ++h, entry += kEntryBytes) {
      if (entry + kEntryBytes > bytes.size()) return disk;
      const uint32_t offset = Get32(bytes, entry), packed = Get32(bytes, entry + 4);
      uLongf cells_bytes = Get32(bytes, entry + 8);
      if (cells_bytes == 0 || offset + packed > bytes.size()) continue;
      std::vector<uint8_t> cells(cells_bytes);
      if (uncompress(cells.data(), &cells_bytes, bytes.data() + offset, packed) != Z_OK) continue;
      std::vector<uint32_t>& changes = disk.sides[{c, h}];
      uint32_t at = 0;
      for (size_t i = 0; i + 4 <= cells_bytes; i += 4) {
        const uint32_t cell = Get32(cells, i);
        at += cell & kTimeMask;
        if (cell >> kKindShift == kFluxChange) {
          changes.push_back(at);
        } else {
          disk.partial.insert({c, h});
        }
      }
    }
  }
  return disk;
}

host::disk::FluxStream FluxOfMfiSide(const std::vector<uint32_t>& changes, uint32_t sample_hz,
                                     uint64_t revolution_ticks, int revolutions) {
  host::disk::FluxStream flux{sample_hz, {}, {}};
  uint64_t last = 0;
  for (int turn = 0; turn < revolutions; ++turn) {
    const uint64_t base = static_cast<uint64_t>(turn) * revolution_ticks;
    flux.indexTicks.push_back(base);
    for (uint32_t change : changes) {
      const uint64_t at = base + uint64_t{change} * revolution_ticks / kMfiTurn;
      if (at <= last && !flux.intervals.empty()) continue;
      flux.intervals.push_back(static_cast<uint32_t>(at - last));
      last = at;
    }
  }
  flux.indexTicks.push_back(static_cast<uint64_t>(revolutions) * revolution_ticks);
  return flux;
}

}  // namespace mirrox::testing
