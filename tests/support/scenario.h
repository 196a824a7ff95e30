#pragma once
// A whole program run on the emulated PC with diskettes in A: and B:.

#include <gtest/gtest.h>

#include "support/images.h"
#include "support/screens.h"
#include "support/test_pc.h"

namespace mirrox::testing {

inline const std::string kAllInMemory = "Memory: 100.0%   EMS: 0.0%   Disk: 0.0%";

class ScenarioTest : public ::testing::Test {
 protected:
  explicit ScenarioTest(platform::MachineOptions options = {}) : t(options) {}

  // A source of the format in `drive`, remembered for comparing.
  void Source(uint16_t kilo_bytes, uint8_t drive = 0, const std::string& label = "") {
    format = &FormatOf(kilo_bytes);
    source = MakeImage(*format, label, 1);
    t.Insert(drive, MediumOf(source, *format));
  }
  platform::MemoryMedium* Target(uint16_t kilo_bytes, uint8_t drive = 1) {
    return t.Insert(drive, FormattedMedium(kilo_bytes, 2));
  }
  std::vector<uint8_t> ImageIn(uint8_t drive) {
    return t.MediumIn(drive)->ToImage(format->tracks, format->heads, format->sectorsPerTrack);
  }
  // Same-drive copies: the operator puts the target in at the key press.
  void SwapInAtKey(uint8_t drive, platform::MemoryMedium medium, char key = ' ') {
    auto shared = std::make_shared<platform::MemoryMedium>(std::move(medium));
    t.keys.Add(static_cast<uint8_t>(key), [this, drive, shared] { t.Insert(drive, *shared); });
  }
  std::string Screen() const { return t.Screen(); }

  TestPc t;
  const Format* format = nullptr;
  std::vector<uint8_t> source;
};

}  // namespace mirrox::testing
