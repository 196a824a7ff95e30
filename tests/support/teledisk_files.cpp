/*
 * Writes TeleDisk files from records, plain or packed. FileOf cuts a raw image into track and
 * sector records, which a test may alter before Write turns them into bytes. Write puts a header
 * before what Body makes of the comment, tracks and sectors, and for an advanced file sends the
 * body through Pack. Checksums come from the program's own TeleDiskCrc, and Pack uses the
 * program's own Huffman tree and code tables.
 */
#include "support/teledisk_files.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "host/archives/lzss_huffman.h"
#include "host/files/checksums.h"

namespace mirrox::testing::teledisk {

namespace lzss = host::lzss_huffman;

namespace {

// Stores the low byte first and drops what is above 16 bits: 1234h becomes 34h, 12h.
void Word(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
}

bool OnePattern(const std::vector<uint8_t>& data) {
  if (data.size() % 2 != 0) return false;
  for (size_t i = 2; i < data.size(); ++i) {
    // Comparing with the byte two places back is enough: step by step it ties each pair to the
    // first one.
    if (data[i] != data[i - 2]) return false;
  }
  return true;
}

// How often the pattern of 2^type bytes at `at` repeats from there, at most 255.
size_t Repeats(const std::vector<uint8_t>& data, size_t at, uint8_t type) {
  const size_t width = size_t{1} << type;
  size_t count = 1;
  // The size check comes before the comparison, so nothing is read past the end. The count starts
  // at 1 without checking that even one pattern fits; Runs relies on its minimum of three to
  // reject that case.
  while (count < 255 && at + (count + 1) * width <= data.size() &&
         std::equal(data.begin() + static_cast<long>(at),
                    data.begin() + static_cast<long>(at + width),
                    data.begin() + static_cast<long>(at + count * width))) {
    ++count;
  }
  return count;
}

// Codes data as blocks: 0, a length and that many literal bytes, or a type, a count and a pattern
// of 2^type bytes. Ten zero bytes become 1, 5, 0, 0.
std::vector<uint8_t> Runs(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(literal.size()));
    out.insert(out.end(), literal.begin(), literal.end());
    literal.clear();
  };
  for (size_t at = 0; at < data.size();) {
    bool run = false;
    // Tries patterns of 2, 4 and 8 bytes and takes the first that repeats three times, not the
    // longest run.
    for (uint8_t type = 1; type <= 3 && !run; ++type) {
      const size_t count = Repeats(data, at, type);
      if (count < 3) continue;
      // Literals gathered so far stand before this run in the data, so they must go out first.
      flush();
      out.push_back(type);
      out.push_back(static_cast<uint8_t>(count));
      out.insert(out.end(), data.begin() + static_cast<long>(at),
                 data.begin() + static_cast<long>(at + (size_t{1} << type)));
      at += count << type;
      run = true;
    }
    if (run) continue;
    literal.push_back(data[at++]);
    // The block's length is a single byte, so a literal block closes at 255.
    if (literal.size() == 255) flush();
  }
  flush();
  return out;
}

void WriteSector(const SectorRecord& sector, std::vector<uint8_t>& out) {
  // The checksum covers the plain data, whichever encoding follows, and only its low byte is
  // stored.
  const uint8_t crc = static_cast<uint8_t>(host::TeleDiskCrc(sector.data) & 0xFF);
  out.insert(out.end(),
             {sector.cylinder, sector.head, sector.id, sector.sizeCode, sector.flags, crc});
  // With either of these flags set the record ends at its header, without length or data.
  if (sector.flags & 0x30) return;
  uint8_t encoding = sector.encoding;
  const std::vector<uint8_t> runs = Runs(sector.data);
  if (encoding == 255)
    encoding = OnePattern(sector.data) ? 1 : runs.size() < sector.data.size() ? 2 : 0;
  std::vector<uint8_t> block;
  if (encoding == 1) {
    // The pattern's count, then its two bytes: a 512-byte sector of one pattern makes the block 0,
    // 1 (256 times) and the pair.
    Word(block, sector.data.size() / 2);
    block.insert(block.end(), sector.data.begin(), sector.data.begin() + 2);
  } else {
    block = encoding == 2 ? runs : sector.data;
  }
  // The length counts the encoding byte too: 513 for 512 raw bytes.
  Word(out, block.size() + 1);
  out.push_back(encoding);
  out.insert(out.end(), block.begin(), block.end());
}

// Writes codes most significant bit first; the last byte is padded with zeros.
class BitWriter {
 public:
  void Bit(bool bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    // The bit's place runs from 80h down to 01h: the bits 1, 0, 1 leave A0h.
    if (bit) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 0x80 >> used_ % 8);
    ++used_;
  }
  void Bits(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i & 1) != 0);
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

}  // namespace

File FileOf(std::span<const uint8_t> raw, uint8_t heads, uint8_t sectors_per_track, uint8_t rate) {
  File file;
  file.rate = rate;
  const size_t track_bytes = size_t{sectors_per_track} * 512;
  for (size_t side = 0; (side + 1) * track_bytes <= raw.size(); ++side) {
    TrackRecord track{
        static_cast<uint8_t>(side / heads), static_cast<uint8_t>(side % heads), false, {}};
    for (uint8_t s = 0; s < sectors_per_track; ++s) {
      const auto* data = raw.data() + side * track_bytes + size_t{s} * 512;
      track.sectors.push_back({track.cylinder, track.head, static_cast<uint8_t>(s + 1), 2, 0,
                               std::vector<uint8_t>(data, data + 512)});
    }
    file.tracks.push_back(std::move(track));
  }
  return file;
}

std::vector<uint8_t> Body(const File& file) {
  std::vector<uint8_t> out;
  if (!file.comment.empty()) {
    std::vector<uint8_t> rest;
    Word(rest, file.comment.size());
    rest.insert(rest.end(), {90, 11, 24, 12, 0, 0});  // 24 December 1990, noon
    rest.insert(rest.end(), file.comment.begin(), file.comment.end());
    // The checksum covers length, date and text but is stored ahead of them, so they are built
    // apart first.
    Word(out, host::TeleDiskCrc(rest));
    out.insert(out.end(), rest.begin(), rest.end());
  }
  for (const TrackRecord& track : file.tracks) {
    const std::array<uint8_t, 3> head = {static_cast<uint8_t>(track.sectors.size()), track.cylinder,
                                         static_cast<uint8_t>(track.head | (track.fm ? 0x80 : 0))};
    out.insert(out.end(), head.begin(), head.end());
    out.push_back(static_cast<uint8_t>(host::TeleDiskCrc(head) & 0xFF));
    for (const SectorRecord& sector : track.sectors) WriteSector(sector, out);
  }
  // FFh stands where the next track's sector count would, and ends the list.
  if (file.end != File::End::kNone) out.push_back(0xFF);
  if (file.end == File::End::kRecord) {
    const std::array<uint8_t, 3> end = {0xFF, 0xFF, 0xFF};
    // The first FFh of this header is already out, but the checksum is taken over all three.
    out.insert(out.end(), {0xFF, 0xFF, static_cast<uint8_t>(host::TeleDiskCrc(end) & 0xFF)});
  }
  return out;
}

std::vector<uint8_t> Write(const File& file) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(file.advanced ? 't' : 'T'),
                              static_cast<uint8_t>(file.advanced ? 'd' : 'D'),
                              0,
                              0,
                              file.version,
                              file.rate,
                              1,
                              static_cast<uint8_t>(file.comment.empty() ? 0 : 0x80),
                              0,
                              2};
  // Taken over the ten bytes so far, so it must come before the body is added. The header stays
  // unpacked even in an advanced file.
  Word(out, host::TeleDiskCrc(out));
  const std::vector<uint8_t> body = Body(file);
  if (!file.advanced) {
    out.insert(out.end(), body.begin(), body.end());
  } else {
    const std::vector<uint8_t> packed = Pack(body).bytes;
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// Greedy matching over hash chains of three-byte prefixes, against the
// window as the unpacker keeps it: blanks first, then what came out.
Packed Pack(std::span<const uint8_t> plain) {
  constexpr size_t kWindow = lzss::kWindowBytes;
  constexpr size_t kChecked = 64;  // candidates per position
  // The plain bytes start at kWindow, behind a full window of fill, so a match may reach back
  // before the first byte without a special case.
  std::vector<uint8_t> stream(kWindow + plain.size(), lzss::kWindowFill);
  std::copy(plain.begin(), plain.end(), stream.begin() + kWindow);
  std::unordered_map<uint32_t, std::vector<size_t>> chains;
  auto key = [&](size_t at) {
    return uint32_t{stream[at]} << 16 | uint32_t{stream[at + 1]} << 8 | stream[at + 2];
  };
  auto insert = [&](size_t at) {
    if (at + 3 <= stream.size()) chains[key(at)].push_back(at);
  };
  // Only the last stretch of the fill is entered, enough for data that opens with fill bytes to
  // find a match.
  for (size_t at = kWindow - lzss::kLongestMatch; at < kWindow; ++at) insert(at);
  lzss::Tree tree;
  BitWriter out;
  Packed packed;
  auto code = [&](uint16_t symbol) {
    for (const bool bit : tree.CodeOf(symbol)) out.Bit(bit);
    // The tree changes after the code is written, because an unpacker can update its own tree only
    // once it has decoded the symbol.
    tree.Update(symbol);
    ++packed.symbols;
  };
  for (size_t at = kWindow; at < stream.size();) {
    size_t best = 0, from = 0;
    if (at + 3 <= stream.size()) {
      const std::vector<size_t>& chain = chains[key(at)];
      const size_t limit = std::min(lzss::kLongestMatch, stream.size() - at);
      // Goes from the newest candidate back. A later one must be strictly longer to win, so equal
      // lengths keep the shortest distance.
      for (size_t i = chain.size(), checked = 0; i-- > 0 && checked < kChecked; ++checked) {
        const size_t candidate = chain[i];
        if (at - candidate > kWindow) break;
        // A match may run on past `at` into the bytes it produces itself: a long run of one byte
        // matches at distance one.
        size_t length = 0;
        while (length < limit && stream[candidate + length] == stream[at + length]) ++length;
        if (length > best) best = length, from = candidate;
      }
    }
    if (best < lzss::kShortestMatch) {
      code(stream[at]);
      insert(at++);
      continue;
    }
    // Symbols below 256 are literals; the shortest match is 256 and each further byte adds one.
    code(static_cast<uint16_t>(256 + best - lzss::kShortestMatch));
    const size_t distance = at - from - 1;
    // The distance, less one, is split in two: 200 gives 3 for the table code and 8 for the six
    // plain bits.
    const lzss::HighCode high = lzss::CodeOfHigh(static_cast<uint8_t>(distance >> 6));
    // The table keeps its code at the top of eight bits, so it is shifted down before writing.
    out.Bits(unsigned{high.code} >> (8 - high.bits), high.bits);
    out.Bits(static_cast<unsigned>(distance & 63), 6);
    // Positions inside the match are entered as well, so later matches can start there.
    for (size_t k = 0; k < best; ++k) insert(at++);
  }
  packed.bytes = out.Take();
  return packed;
}

}  // namespace mirrox::testing::teledisk
