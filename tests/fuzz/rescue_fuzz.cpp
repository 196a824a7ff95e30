// Any damage to an ImageDisk source, read under --rescue with any keys: the
// run ends with a status the program gives, the archive is as it was, nothing
// is left behind, and a run that ends with 0 made a copy equal to the
// undamaged diskette.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/program.h"
#include "fuzz_machine.h"
#include "host/archives/imagedisk.h"
#include "host/console/piped_keys.h"
#include "host/media/archive_medium.h"
#include "platform/formats.h"
#include "platform/memory_file_store.h"
#include "platform/memory_medium.h"

namespace {

namespace imagedisk = mirrox::host::imagedisk;
using mirrox::platform::MemoryMedium;

constexpr uint8_t kCylinders = 40;
constexpr uint8_t kSectors = 8;
// Separates the damage pairs from the keys, so no damage byte can have this value.
constexpr uint8_t kEndOfDamage = 0xFF;

// Pairs of bytes: which sector, and what became of it.
mirrox::host::disk::Image Damaged(const std::vector<uint8_t>& raw, const uint8_t* damage,
                                  size_t size) {
  mirrox::host::disk::Image image{"IMD 1.18: 01/01/1990 00:00:00\r\n", {}, {}};
  for (uint8_t c = 0; c < kCylinders; ++c) {
    mirrox::host::disk::Track track{c, 0, {250, true}, {}};
    for (uint8_t s = 1; s <= kSectors; ++s) {
      const auto at = raw.begin() + static_cast<std::ptrdiff_t>((c * kSectors + s - 1u) * 512);
      track.sectors.push_back(
          {{c, 0, s, 2}, mirrox::host::disk::SectorState::kGood, {at, at + 512}});
    }
    image.tracks.push_back(std::move(track));
  }
  for (size_t i = 0; i + 1 < size; i += 2) {
    const size_t index = damage[i] % (size_t{kCylinders} * kSectors);
    mirrox::host::disk::Sector& sector = image.tracks[index / kSectors].sectors[index % kSectors];
    sector.state = static_cast<mirrox::host::disk::SectorState>(damage[i + 1] % 5);
    if (sector.state == mirrox::host::disk::SectorState::kNotFound) sector.data.clear();
    if (sector.state == mirrox::host::disk::SectorState::kBadData)
      sector.data[damage[i + 1] % 512] ^= 1;
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> original = mirrox::fuzz::SmallSource();
  if (size < 1) return 0;
  static const char* const kTails[] = {"A: B:", "A: B: /C /V", "/M A: B:", "A: B: /F /C"};
  const uint8_t choice = data[0];
  size_t end = 1;
  while (end < size && data[end] != kEndOfDamage) ++end;
  const std::vector<uint8_t> archive = *imagedisk::Serialise(Damaged(original, data + 1, end - 1));
  static const std::string path = "/tmp/mirrox-rescue-fuzz-" + std::to_string(::getpid()) + ".imd";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()),
             static_cast<std::streamsize>(archive.size()));

  mirrox::platform::FakeClock clock;
  mirrox::platform::FakeTone tone(&clock);
  mirrox::platform::Machine pc(clock, tone, {15 * 1024 + 10 * 4096, 4});
  pc.rescue = {true, static_cast<uint8_t>(choice >> 4 & 3)};
  pc.bios.AttachDrive(0, mirrox::platform::k1440);
  pc.bios.AttachDrive(1, mirrox::platform::k1440);
  auto drive_c = std::make_unique<mirrox::platform::MemoryFileStore>();
  mirrox::platform::MemoryFileStore* c = drive_c.get();
  pc.dos.MapFixedDrive(2, std::move(drive_c));
  pc.bios.Insert(0, std::make_unique<mirrox::host::ArchiveMedium>(
                        path, mirrox::platform::k1440, [](const std::string&) { std::abort(); }));
  auto target = std::make_unique<MemoryMedium>();
  MemoryMedium* in_b = target.get();
  pc.bios.Insert(1, std::move(target));
  const size_t keys_at = std::min(end + 1, size);
  mirrox::fuzz::StreamKeys keys(data + keys_at, size - keys_at);
  pc.keyboard.SetSource(&keys);
  pc.dos.SetCommandTail(kTails[choice % std::size(kTails)]);
  const mirrox::platform::FarAddress vector = pc.dos.GetVector(0x1E);
  const int code = mirrox::RunProgram(pc);
  if (code < 0 || code > 3) std::abort();
  if (c->FileCount() != 0 || pc.ems.AllocatedPages() != 0 || pc.dos.GetVector(0x1E) != vector) {
    std::abort();
  }
  // Every sector recovered: the copy is the diskette as it was before its damage.
  if (code == 0 && in_b->ToImage(kCylinders, 1, kSectors) != original) std::abort();
  pc.bios.Eject(0);
  std::ifstream file(path, std::ios::binary);
  if (std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}) != archive) std::abort();
  ::unlink(path.c_str());
  return 0;
}
