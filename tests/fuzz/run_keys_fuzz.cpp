// Any stream of keys drives a whole run of the program on a small diskette to
// an end: the exit code is one the program gives, the source is as it was,
// and nothing is left behind: no buffer file, no EMS page, the vector put back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control/program.h"
#include "fuzz_machine.h"
#include "host/console/piped_keys.h"
#include "platform/formats.h"
#include "platform/memory_file_store.h"
#include "platform/memory_medium.h"

namespace {

using mirrox::platform::MemoryMedium;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> source = mirrox::fuzz::SmallSource();
  if (size < 1) return 0;
  // The first byte picks the switches; the rest are the keys.
  static const char* const kTails[] = {"A: B:",    "A: A:",       "A: B: /C /V", "/M A: B:",
                                       "A: A: /F", "/E /L A: B:", "A: B: /A0",   "/M /C A: A:"};
  mirrox::platform::FakeClock clock;
  mirrox::platform::FakeTone tone(&clock);
  mirrox::platform::Machine pc(clock, tone, {15 * 1024 + 10 * 4096, 4});
  pc.bios.AttachDrive(0, mirrox::platform::k1440);
  pc.bios.AttachDrive(1, mirrox::platform::k1440);
  auto drive_c = std::make_unique<mirrox::platform::MemoryFileStore>();
  mirrox::platform::MemoryFileStore* c = drive_c.get();
  pc.dos.MapFixedDrive(2, std::move(drive_c));
  auto medium = std::make_unique<MemoryMedium>(MemoryMedium::FromImage(source, 1, 8));
  MemoryMedium* in_a = medium.get();
  pc.bios.Insert(0, std::move(medium));
  pc.bios.Insert(1, std::make_unique<MemoryMedium>());
  mirrox::fuzz::StreamKeys keys(data + 1, size - 1);
  pc.keyboard.SetSource(&keys);
  pc.dos.SetCommandTail(kTails[data[0] % std::size(kTails)]);
  const mirrox::platform::FarAddress vector = pc.dos.GetVector(0x1E);
  const int code = mirrox::RunProgram(pc);
  if (code < 0 || code > 2) std::abort();
  if (c->FileCount() != 0 || pc.ems.AllocatedPages() != 0 || pc.dos.GetVector(0x1E) != vector) {
    std::abort();
  }
  // In a one-drive run the target takes the source's place; alone, the source is never written.
  if (std::string(kTails[data[0] % std::size(kTails)]).find("A: A:") == std::string::npos &&
      in_a->ToImage(40, 1, 8) != source) {
    std::abort();
  }
  return 0;
}
