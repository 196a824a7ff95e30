#pragma once
// A bare emulated PC for the fuzzers, keys from the fuzzer's input and a
// small diskette to copy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "control/context.h"
#include "host/console/piped_keys.h"
#include "platform/clock.h"
#include "platform/formats.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace mirrox::fuzz {

struct FuzzMachine {
  FuzzMachine() : pc(clock, tone, {576 * 1024, 8}), ctx(pc) {
    pc.bios.AttachDrive(0, platform::k1440);
    pc.bios.AttachDrive(1, platform::k1440);
    pc.runtime.SetHeapErrorHook([](uint32_t) { return 1; });
  }
  platform::FakeClock clock;
  platform::FakeTone tone{&clock};
  platform::Machine pc;
  Context ctx;
};

// Keys of the input, typed only when the program waits.
class StreamKeys : public platform::KeySource {
 public:
  StreamKeys(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::optional<platform::KeyWord> Wait() override {
    if (at_ >= size_) return std::nullopt;
    return host::KeyWordOf(data_[at_++]);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A 160 KB diskette: a boot sector the program accepts, then patterned bytes.
inline std::vector<uint8_t> SmallSource() {
  const auto& format = platform::kDisketteFormats.front();
  std::vector<uint8_t> image(format.Bytes());
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 512);
  const uint8_t fields[] = {0x00, 0x02, 1, 1, 0, 2, 64, 0, 0x40, 0x01, 0xFE, 1, 0, 8, 0, 1, 0};
  std::copy(std::begin(fields), std::end(fields), image.begin() + 11);
  return image;
}

}  // namespace mirrox::fuzz
