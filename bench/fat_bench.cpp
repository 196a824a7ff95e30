// The cost of the files on a diskette: listing and hashing a 1.44 MB
// diskette full of files, and one of 224 root entries and 2,000 files in
// subdirectories, then the report's files and the DFXML of the second. The
// heap's peak above what the image takes is counted for each (operator new;
// libxml2's own allocations for the DFXML are not in it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/fat/dfxml.h"
#include "host/fat/files_json.h"
#include "host/fat/listing.h"

namespace {

size_t heap_bytes = 0;
size_t heap_peak = 0;

}  // namespace

// Neither is inlined: the compiler would see free() take what malloc() gave
// to operator new, and take them for a mismatched pair.
__attribute__((noinline)) void* operator new(size_t bytes) {
  void* block = std::malloc(bytes + sizeof(size_t));
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = bytes;
  heap_bytes += bytes;
  heap_peak = std::max(heap_peak, heap_bytes);
  return static_cast<size_t*>(block) + 1;
}
__attribute__((noinline)) void operator delete(void* block) noexcept {
  if (!block) return;
  size_t* start = static_cast<size_t*>(block) - 1;
  heap_bytes -= *start;
  std::free(start);
}
void operator delete(void* block, size_t) noexcept {
  operator delete(block);
}

namespace {

using namespace mirrox::host;

// A 1.44 MB FAT12 diskette laid out as DOS formats it, files added in order.
class Diskette {
 public:
  static constexpr uint32_t kSectors = 2880;
  static constexpr uint32_t kFatSectors = 9;
  static constexpr uint32_t kRootSector = 1 + 2 * kFatSectors;
  static constexpr uint32_t kRootEntries = 224;
  static constexpr uint32_t kDataSector = kRootSector + kRootEntries * 32 / 512;

  Diskette() : image_(kSectors * 512) {
    const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'B', 'E', 'N', 'C', 'H', ' ', ' ',
                            ' ',  0x00, 0x02, 1,   1,   0,   2,   224, 0,   0x40,
                            0x0B, 0xF0, 9,    0,   18,  0,   2,   0};
    std::copy(std::begin(boot), std::end(boot), image_.begin());
    image_[510] = 0x55;
    image_[511] = 0xAA;
    SetFat(0, 0xFF0);
    SetFat(1, 0xFFF);
  }

  uint32_t FreeClusters() const { return kSectors - kDataSector + 2 - next_; }
  // A file of `bytes` in the directory whose entries begin at `entries`.
  void File(uint8_t* entry, const std::string& name, uint32_t bytes) {
    const uint32_t clusters = (bytes + 511) / 512;
    const uint32_t first = Allocate(clusters);
    for (uint32_t i = 0; i < bytes; ++i) Data(first)[i] = static_cast<uint8_t>(i * 7 + first);
    Entry(entry, name, 0x20, clusters ? first : 0, bytes);
  }
  // A directory of room for `entries` entries; where its first entry lies.
  uint8_t* Directory(uint8_t* entry, const std::string& name, uint32_t entries) {
    const uint32_t first = Allocate((entries * 32 + 511) / 512);
    Entry(entry, name, 0x10, first, 0);
    return Data(first);
  }
  uint8_t* Root() { return image_.data() + kRootSector * 512; }
  const std::vector<uint8_t>& Image() const { return image_; }

 private:
  uint8_t* Data(uint32_t cluster) { return image_.data() + (kDataSector + cluster - 2) * 512; }
  void SetFat(uint32_t cluster, uint16_t value) {
    for (uint32_t copy = 0; copy < 2; ++copy) {
      uint8_t* at = image_.data() + (1 + copy * kFatSectors) * 512 + cluster * 3 / 2;
      if (cluster % 2 == 0) {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>((at[1] & 0xF0) | value >> 8);
      } else {
        at[0] = static_cast<uint8_t>((at[0] & 0x0F) | value << 4);
        at[1] = static_cast<uint8_t>(value >> 4);
      }
    }
  }
  uint32_t Allocate(uint32_t clusters) {
    const uint32_t first = next_;
    for (uint32_t c = first; c < first + clusters; ++c) {
      SetFat(c, c + 1 == first + clusters ? 0xFFF : static_cast<uint16_t>(c + 1));
    }
    next_ += clusters;
    return first;
  }
  static void Entry(uint8_t* at, const std::string& name, uint8_t attributes, uint32_t cluster,
                    uint32_t bytes) {
    std::memset(at, ' ', 11);
    std::memcpy(at, name.data(), std::min<size_t>(name.size(), 11));
    at[11] = attributes;
    at[22] = 0x00, at[23] = 0x60;  // 12:00:00
    at[24] = 0x21, at[25] = 0x3C;  // 2010-01-01
    at[26] = static_cast<uint8_t>(cluster), at[27] = static_cast<uint8_t>(cluster >> 8);
    for (int i = 0; i < 4; ++i) at[28 + i] = static_cast<uint8_t>(bytes >> (8 * i));
  }

  std::vector<uint8_t> image_;
  uint32_t next_ = 2;
};

std::string EightThree(const char* stem, uint32_t n) {
  std::string name = stem;
  name.append(std::to_string(n));
  name.resize(8, ' ');
  return name + "BIN";
}

// Files of 100,000 bytes in the root until no cluster is left.
std::vector<uint8_t> FullDiskette() {
  Diskette d;
  for (uint32_t n = 0; d.FreeClusters() > 0; ++n) {
    d.File(d.Root() + 32 * n, EightThree("FILE", n),
           std::min<uint32_t>(100000, d.FreeClusters() * 512));
  }
  return d.Image();
}

// 200 files and 24 directories in the root, 2,000 files of 300 bytes in them.
std::vector<uint8_t> ManyFiles() {
  Diskette d;
  constexpr uint32_t kRootFiles = 200;
  constexpr uint32_t kDirectories = 24;
  constexpr uint32_t kFiles = 2000;
  for (uint32_t n = 0; n < kRootFiles; ++n) d.File(d.Root() + 32 * n, EightThree("R", n), 300);
  uint32_t given = 0;
  for (uint32_t k = 0; k < kDirectories; ++k) {
    const uint32_t files = (kFiles - given) / (kDirectories - k);
    uint8_t* entries = d.Directory(d.Root() + 32 * (kRootFiles + k),
                                   std::string("DIR").append(std::to_string(k)), files);
    for (uint32_t n = 0; n < files; ++n) d.File(entries + 32 * n, EightThree("F", given + n), 300);
    given += files;
  }
  return d.Image();
}

const std::vector<uint8_t>& ImageOf(int64_t which) {
  static const std::vector<uint8_t> full = FullDiskette();
  static const std::vector<uint8_t> many = ManyFiles();
  return which == 0 ? full : many;
}

void Count(benchmark::State& state, size_t files, size_t peak) {
  state.counters["files"] = static_cast<double>(files);
  state.counters["heap_peak_KB"] = static_cast<double>(peak) / 1024.0;
}

void ListAndHash(benchmark::State& state) {
  const std::vector<uint8_t>& image = ImageOf(state.range(0));
  size_t files = 0;
  size_t peak = 0;
  for (auto _ : state) {
    heap_peak = heap_bytes;
    const size_t before = heap_bytes;
    Result<fat::Listing> listing = fat::ReadFiles({image, {}, fat::CodePage::k437});
    if (!listing) state.SkipWithError(listing.Reason().c_str());
    files = listing ? listing->files.size() : 0;
    peak = heap_peak - before;
    benchmark::DoNotOptimize(listing);
  }
  Count(state, files, peak);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}

// A view of the listing, made by `make`, which gives the bytes of text it made.
template <class Make>
void View(benchmark::State& state, Make make) {
  const Result<fat::Listing> listing = fat::ReadFiles({ImageOf(state.range(0)), {}, {}});
  size_t peak = 0;
  size_t text = 0;
  for (auto _ : state) {
    heap_peak = heap_bytes;
    const size_t before = heap_bytes;
    text = make(listing);
    peak = heap_peak - before;
  }
  Count(state, listing->files.size(), peak);
  state.counters["text_KB"] = static_cast<double>(text) / 1024.0;
}

void FilesJson(benchmark::State& state) {
  View(state, [](const Result<fat::Listing>& l) { return fat::FilesJson(l).dump(2).size(); });
}

// The same text written a file at a time to a sink that keeps none of it.
void WriteFilesJson(benchmark::State& state) {
  View(state, [](const Result<fat::Listing>& l) {
    size_t text = 0;
    fat::WriteFilesJson(l, 3, [&](std::span<const uint8_t> bytes) { text += bytes.size(); });
    return text;
  });
}

// libxml2's own allocations are not counted.
void Dfxml(benchmark::State& state) {
  View(state, [](const Result<fat::Listing>& l) {
    return fat::DfxmlDocument({"mirrox", "2.00", "mirrox", "", "disk.img"}, l)->size();
  });
}

}  // namespace

// 0: the full 1.44 MB diskette; 1: 224 root entries, 2,000 files below them.
BENCHMARK(ListAndHash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FilesJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteFilesJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Dfxml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
