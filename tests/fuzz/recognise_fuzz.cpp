// Any boot sector is recognised or refused, and any target is probed, without a
// transfer beyond the track buffer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "diskette/recognise.h"
#include "fuzz_machine.h"
#include "platform/memory_medium.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mirrox::platform::MemoryMedium;
  mirrox::fuzz::FuzzMachine m;
  // A 1.44 MB boot sector whose fields from offset 11 on the input overwrites.
  std::vector<uint8_t> image(2 * 36 * 512);
  const uint8_t fields[] = {0x00, 0x02, 1, 1, 0, 2, 0xE0, 0, 0x40, 0x0B, 0xF0, 9, 0, 18, 0, 2, 0};
  std::copy(std::begin(fields), std::end(fields), image.begin() + 11);
  std::copy(data, data + std::min(size, image.size() - 11), image.begin() + 11);
  m.pc.bios.Insert(0, std::make_unique<MemoryMedium>(MemoryMedium::FromImage(image, 2, 36)));
  std::vector<uint8_t> target(image.rbegin(), image.rend());
  m.pc.bios.Insert(1, std::make_unique<MemoryMedium>(MemoryMedium::FromImage(target, 1, 36)));
  const bool show_label = size > 0 && data[0] & 1;
  try {
    mirrox::RecogniseSource(m.pc, m.ctx.diskette, 0, show_label);
    mirrox::CheckTarget(m.pc, m.ctx.diskette, 1);
  } catch (const mirrox::platform::ProgramExit& exit) {
    if (exit.code != 1) __builtin_trap();
  }
  return 0;
}
