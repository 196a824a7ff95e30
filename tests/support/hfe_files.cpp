/*
 * Builds HFE floppy images in memory, from sector descriptions down to MFM cells. DiskOf cuts a
 * raw image into sectors, SideCells lays each side out as gaps, marks and checksummed fields, and
 * HfeOf puts the sides into the container behind a header and track list. PaddedTracks works on a
 * finished image and lengthens its track list.
 */
#include "support/hfe_files.h"

#include <algorithm>
#include <string>

namespace mirrox::testing::hfe {

namespace {

// CRC-16/CCITT bit by bit, kept apart from the program's.
uint16_t Ccitt(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      // Bits enter from the top, and the polynomial is applied when the outgoing CRC bit differs
      // from the data bit.
      const bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  }
  return crc;
}

// A side as a string of cells, '1' a flux change.
class Track {
 public:
  // Each bit becomes a clock cell and a data cell, the clock set only between two zeros. last_
  // carries over between bytes, so after a 1 bit, 00h starts with 00 and goes on with 10.
  void Data(uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool one = (byte >> bit & 1) != 0;
      cells_ += (!one && !last_) ? '1' : '0';
      cells_ += one ? '1' : '0';
      last_ = one;
    }
  }
  void Run(uint8_t byte, size_t count) {
    while (count-- > 0) Data(byte);
  }
  void Sync(const char* cells) {  // A1h or C2h with its clock left out
    cells_ += cells;
    // The next byte's first clock depends on the last data bit written here.
    last_ = cells_.back() == '1';
  }
  void Field(const std::vector<uint8_t>& bytes, bool crc_good) {
    Run(0x00, 12);
    for (int i = 0; i < 3; ++i) Sync("0100010010001001");
    // The CRC also covers the three A1h sync bytes, though they are written as raw cells, so they
    // are put in front for the sum only.
    std::vector<uint8_t> checked(3 + bytes.size(), 0xA1);
    std::copy(bytes.begin(), bytes.end(), checked.begin() + 3);
    uint16_t crc = Ccitt(checked);
    if (!crc_good) crc ^= 0x5555;
    for (const uint8_t byte : bytes) Data(byte);
    Data(static_cast<uint8_t>(crc >> 8));
    Data(static_cast<uint8_t>(crc));
  }
  // Packed least significant bit first, padded with gap bytes to `bytes`.
  std::vector<uint8_t> Packed(size_t bytes) {
    while (cells_.size() < bytes * 8) Data(0x4E);
    // Cells beyond the requested size are dropped, so an overfull side loses its tail.
    std::vector<uint8_t> out(bytes, 0);
    for (size_t i = 0; i < bytes * 8; ++i) {
      if (cells_[i] == '1') out[i / 8] = static_cast<uint8_t>(out[i / 8] | 1 << i % 8);
    }
    return out;
  }

 private:
  std::string cells_;
  bool last_ = false;
};

std::vector<uint8_t> SideCells(const std::vector<MfmSector>& sectors, uint8_t gap, size_t bytes) {
  Track track;
  // A side without sectors has no flux changes at all, not even gap bytes.
  if (sectors.empty()) return std::vector<uint8_t>(bytes, 0);
  track.Run(0x4E, 80);
  track.Run(0x00, 12);
  for (int i = 0; i < 3; ++i) track.Sync("0101001000100100");
  track.Data(0xFC);
  track.Run(0x4E, 50);
  for (const MfmSector& s : sectors) {
    track.Field({0xFE, s.cylinder, s.head, s.id, s.sizeCode}, s.idCrcGood);
    track.Run(0x4E, 22);
    if (s.hasData) {
      std::vector<uint8_t> field(1 + s.data.size(), s.mark);
      std::copy(s.data.begin(), s.data.end(), field.begin() + 1);
      track.Field(field, s.dataCrcGood);
    }
    track.Run(0x4E, gap);
  }
  return track.Packed(bytes);
}

void Put16(std::vector<uint8_t>& out, size_t at, size_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

HfeDisk DiskOf(std::span<const uint8_t> raw, uint8_t heads, uint8_t sectors_per_track,
               uint16_t kbps, uint16_t rpm, uint8_t gap) {
  HfeDisk disk{kbps, rpm, gap, heads, {}};
  const size_t track_bytes = size_t{sectors_per_track} * 512;
  // A trailing part shorter than a full side is left out.
  for (size_t side = 0; (side + 1) * track_bytes <= raw.size(); ++side) {
    std::vector<MfmSector> sectors;
    for (uint8_t s = 0; s < sectors_per_track; ++s) {
      const auto* data = raw.data() + side * track_bytes + size_t{s} * 512;
      sectors.push_back({static_cast<uint8_t>(side / heads), static_cast<uint8_t>(side % heads),
                         static_cast<uint8_t>(s + 1), 2, std::vector<uint8_t>(data, data + 512)});
    }
    disk.tracks.push_back(std::move(sectors));
  }
  return disk;
}

std::vector<uint8_t> HfeOf(const HfeDisk& disk) {
  // Two cells per data bit over one turn: 250 kbps at 300 rpm gives 6250 data bytes, so 12500
  // bytes of cells.
  const size_t side_bytes = size_t{disk.kbps} * 1000 / 8 * 60 / disk.rpm * 2;
  const size_t cylinders = disk.tracks.size() / disk.sides;
  const size_t blocks = (side_bytes + 255) / 256;
  std::vector<uint8_t> out(1024, 0xFF);
  const std::string signature = "HXCPICFE";
  std::copy(signature.begin(), signature.end(), out.begin());
  out[8] = 0;
  out[9] = static_cast<uint8_t>(cylinders);
  out[10] = disk.sides;
  out[11] = 0;
  Put16(out, 12, disk.kbps);
  Put16(out, 14, disk.rpm);
  out[16] = disk.kbps == 500 ? 1 : 0;
  out[17] = 1;
  Put16(out, 18, 1);
  for (size_t c = 0; c < cylinders; ++c) {
    // Entries hold the start in 512-byte units, 2 for the first track, and the byte length of both
    // sides together. The list must end before offset 1024, which leaves room for 128 entries.
    Put16(out, 512 + 4 * c, out.size() / 512);
    Put16(out, 512 + 4 * c + 2, side_bytes * 2);
    const size_t base = out.size();
    out.resize(base + blocks * 512, 0);
    for (size_t h = 0; h < disk.sides; ++h) {
      const std::vector<uint8_t> cells =
          SideCells(disk.tracks[c * disk.sides + h], disk.gap, side_bytes);
      // Every 512-byte block holds 256 bytes of head 0, then 256 of head 1. Byte 300 of head 1
      // lands at 512 + 256 + 44 = 812 from the base.
      for (size_t i = 0; i < side_bytes; ++i)
        out[base + i / 256 * 512 + h * 256 + i % 256] = cells[i];
    }
  }
  return out;
}

// Needs at least one listed track, whose length the added ones copy. All added entries point to a
// single zeroed track at the end, whose position must be taken before the resize.
std::vector<uint8_t> PaddedTracks(std::vector<uint8_t> hfe, uint8_t tracks) {
  const size_t listed = hfe[9];
  const size_t length = size_t{hfe[512 + 2]} | size_t{hfe[512 + 3]} << 8;
  const size_t blank = hfe.size() / 512;
  hfe.resize(hfe.size() + (length / 2 + 255) / 256 * 512, 0);
  for (size_t t = listed; t < tracks; ++t) {
    Put16(hfe, 512 + 4 * t, blank);
    Put16(hfe, 512 + 4 * t + 2, length);
  }
  hfe[9] = tracks;
  return hfe;
}

}  // namespace mirrox::testing::hfe
