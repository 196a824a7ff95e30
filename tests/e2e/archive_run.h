#pragma once
// The built mirrox on archive files: FAT diskettes of every format made by
// mkfs.fat or mformat and mcopy, copies between files, and the outside tools
// that judge them (libdsk's dsktrans, MAME's floptool).

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "e2e/binary_run.h"
#include "support/images.h"

namespace mirrox {

struct FatFormat {
  uint16_t kiloBytes;
  uint8_t cylinders, heads, sectors;
  const char* dataRate;  // as dskid names it
};

// The 2.88 MB diskette's 1 Mbit/s has no ImageDisk mode: it is kept as mode 3
// (500 kbit/s MFM), as libdsk writes it.
inline constexpr FatFormat kFatFormats[] = {
    {160, 40, 1, 8, "SD"},   {180, 40, 1, 9, "SD"},   {320, 40, 2, 8, "SD"},
    {360, 40, 2, 9, "SD"},   {720, 80, 2, 9, "SD"},   {1200, 80, 2, 15, "HD"},
    {1440, 80, 2, 18, "HD"}, {1680, 80, 2, 21, "HD"}, {1722, 82, 2, 21, "HD"},
    {2880, 80, 2, 36, "HD"},
};

class ArchiveBinaryTest : public BinaryTest {
 protected:
  // A FAT diskette image made by mkfs.fat or mformat, with a file put on it by
  // mcopy, and `noise_bytes` of a file that packs badly.
  std::string MakeFat(const FatFormat& format, size_t noise_bytes = 0) {
    const std::string path = Path("fat" + std::to_string(format.kiloBytes) + ".img");
    std::ofstream(Path("hello.txt")) << "hello, archive\n";
    EXPECT_EQ(Shell(testing::FatCommand(testing::FormatOf(format.kiloBytes), path)), 0);
    EXPECT_EQ(Shell("mcopy -i '" + path + "' '" + Path("hello.txt") + "' ::HELLO.TXT"), 0);
    if (noise_bytes > 0) {
      std::mt19937 random(format.kiloBytes);
      std::string noise(noise_bytes, '\0');
      for (char& byte : noise) byte = static_cast<char>(random());
      std::ofstream(Path("noise.bin"), std::ios::binary) << noise;
      EXPECT_EQ(Shell("mcopy -i '" + path + "' '" + Path("noise.bin") + "' ::NOISE.BIN"), 0);
    }
    return path;
  }
  // Between two drives of `drive_type` (1440, 2880).
  Result Copy(const std::string& source, const std::string& target, uint16_t drive_type = 1440) {
    const std::string type = std::to_string(drive_type);
    return Run("--drive A='" + source + "' --drive B='" + target + "' --drive-type A=" + type +
               " --drive-type B=" + type + " --batch A: B:");
  }
  static int Dsktrans(const std::string& from, const std::string& to, const char* in_type,
                      const char* out_type) {
    return Shell(std::string("dsktrans -itype ") + in_type + " -otype " + out_type + " '" + from +
                 "' '" + to + "'");
  }
  bool Same(const std::string& a, const std::string& b) {
    return Shell("cmp '" + a + "' '" + b + "'") == 0;
  }
  // floptool (MAME) converting to a raw PC image; it can hang on a file it
  // does not like, so it has a minute.
  static int Floptool(const std::string& from, const std::string& to, const char* in_type) {
    return Shell(std::string("timeout 60 floptool flopconvert ") + in_type + " pc '" + from +
                 "' '" + to + "'");
  }
  static bool FloptoolIdentifies(const std::string& path, const char* type) {
    return Shell("timeout 60 floptool identify '" + path + "' | grep -q -- '- " + type + " '") == 0;
  }
};

}  // namespace mirrox
