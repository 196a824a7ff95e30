#include "support/images.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "support/test_pc.h"

namespace mirrox::platform {

void PrintTo(const DisketteFormat& format, std::ostream* out) {
  *out << format.kiloBytes << " KB";
}

}  // namespace mirrox::platform

namespace mirrox::testing {

std::string FormatName(const ::testing::TestParamInfo<Format>& info) {
  return std::to_string(info.param.kiloBytes) + "KB";
}

// A format under 360 KB with media byte FCh, one head and nine sectors gives "-M 0xFC -g 1/9".
std::string MkfsOptions(const Format& f) {
  // mkfs.fat takes the 40-track sizes under 360 KB only with their geometry.
  if (f.kiloBytes >= 360) return "";
  char media[8];
  std::snprintf(media, sizeof media, "0x%02X", f.media);
  return std::string("-M ") + media + " -g " + std::to_string(f.heads) + "/" +
         std::to_string(f.sectorsPerTrack);
}

const Format& FormatOf(uint16_t kilo_bytes) {
  for (const Format& format : kFormats) {
    if (format.kiloBytes == kilo_bytes) return format;
  }
  // A size not in the table is a mistake in the test, so it ends the run and callers need not
  // check the result.
  std::abort();
}

void SetWord(std::vector<uint8_t>& image, size_t offset, uint16_t value) {
  image[offset] = static_cast<uint8_t>(value);
  image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> MakeImage(const Format& format, const std::string& label, uint8_t seed) {
  const size_t bytes = size_t{format.kiloBytes} * 1024;
  std::vector<uint8_t> image(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    // With seed 1, byte 0 is 1 and byte 512 is 7 + 10 + 1 = 18. Images of one size made with seeds
    // 1 and 2 differ in each pattern byte, so a target can't pass for its source before it is
    // copied.
    image[i] = static_cast<uint8_t>(i / 512 * 7 + i % 251 + seed);
  }
  const uint16_t spf = format.kiloBytes > 720 ? 7 : 2;
  const uint16_t root_sectors = static_cast<uint16_t>(format.rootEntries * 32 / 512);
  // Clears the boot sector, both FATs and the root directory, and must come before the fields
  // below are set. With 7 sectors per FAT and 224 root entries that is 1 + 14 + 14 = 29 sectors.
  std::fill(image.begin(), image.begin() + 512 * (1 + 2 * spf + root_sectors), 0);
  image[0] = 0xEB;
  image[1] = 0x3C;
  image[2] = 0x90;
  // From here to offset 26 come the fields of the BIOS parameter block, with words stored low byte
  // first.
  SetWord(image, 11, 512);
  image[13] = 1;
  SetWord(image, 14, 1);
  image[16] = 2;
  SetWord(image, 17, format.rootEntries);
  // Total sectors of 512 bytes, two to the kilobyte: 2880 for 1440 KB.
  SetWord(image, 19, static_cast<uint16_t>(format.kiloBytes * 2));
  image[21] = format.media;
  SetWord(image, 22, spf);
  SetWord(image, 24, format.sectorsPerTrack);
  SetWord(image, 26, format.heads);
  image[510] = 0x55;
  image[511] = 0xAA;
  if (!label.empty()) {
    // The root directory follows the boot sector and two FATs; with 7 sectors per FAT it starts at
    // 512 * 15 = 7680.
    const size_t root = 512 * (1 + 2 * size_t{spf});
    std::string padded = label;
    // A directory entry's name takes exactly 11 bytes, so a short label is padded with blanks and
    // a long one cut. Attribute 08h after it marks a volume label.
    padded.resize(11, ' ');
    std::copy(padded.begin(), padded.end(), image.begin() + static_cast<std::ptrdiff_t>(root));
    image[root + 11] = 0x08;
  }
  return image;
}

platform::MemoryMedium MediumOf(const std::vector<uint8_t>& image, const Format& format) {
  return platform::MemoryMedium::FromImage(image, format.heads, format.sectorsPerTrack);
}

platform::MemoryMedium FormattedMedium(uint16_t kilo_bytes, uint8_t seed) {
  const Format& format = FormatOf(kilo_bytes);
  return MediumOf(MakeImage(format, "", seed), format);
}

std::string FatCommand(const Format& f, const std::string& file) {
  // The layouts of the distribution and extra-density diskettes, as mtools makes them.
  const std::map<uint16_t, std::string> mformat = {
      {1680, "-t 80 -h 2 -s 21 -c 4 -r 1"}, {1722, "-t 82 -h 2 -s 21"}, {2880, "-f 2880"}};
  if (auto it = mformat.find(f.kiloBytes); it != mformat.end()) {
    // The path stands in single quotes for the shell, so it must not contain one itself.
    return "mformat -C -i '" + file + "' " + it->second + " -v DISK ::";
  }
  return "mkfs.fat -C -n DISK " + MkfsOptions(f) + " '" + file + "' " + std::to_string(f.kiloBytes);
}

std::vector<uint8_t> FatImage(const Format& format) {
  TempDir dir;
  const std::string file = (dir.path() / "disk.img").string();
  const std::string command = FatCommand(format, file) + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // Covers a shell that could not start, one ended by a signal, and a tool that is missing or
  // reports an error.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> MkfsImage(uint16_t kilo_bytes, const std::string& options) {
  TempDir dir;
  const std::string file = (dir.path() / "disk.img").string();
  // The options go in unquoted, so one string can carry several of them.
  const std::string command = "mkfs.fat -C " + options + " '" + file + "' " +
                              std::to_string(kilo_bytes) + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ScatteredDamageMap() {
  const Format& format = FormatOf(2880);
  const size_t side_bytes = size_t{format.sectorsPerTrack} * 512;
  const size_t last_side = (size_t{format.tracks} * format.heads - 1) * side_bytes;
  std::ostringstream map;
  map << std::hex << "0x0  +\n0x0  0x" << last_side << "  +\n";
  for (size_t s = 0; s < format.sectorsPerTrack; ++s) {
    map << "0x" << last_side + s * 512 << "  0x200  " << (s % 2 ? '+' : '-') << "\n";
  }
  return map.str();
}

}  // namespace mirrox::testing
