#include "support/flux_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>

namespace mirrox::testing::flux_files {

namespace {

constexpr size_t kScpTable = 0x10;
constexpr size_t kScpEntries = 168;
constexpr size_t kScpTracks = kScpTable + kScpEntries * 4;
constexpr uint32_t kCarry = 65536;
constexpr size_t kMfiHeader = 32;
constexpr uint32_t kPosition = 0x0FFFFFFF;
constexpr uint32_t kKindShift = 28;
constexpr uint32_t kFlux = 0, kNeutral = 1, kDamaged = 2, kEnd = 3;
// Version 1's runs.
constexpr uint32_t kRunA = 0, kRunB = 1, kRunNeutral = 2, kRunDamaged = 3;

void PutLong(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The intervals of each revolution: those whose change comes after one
// index time and by the next; the flux runs on from one revolution into the
// next, and only the first revolution's first change is timed from its index.
std::vector<std::vector<uint32_t>> RevolutionsOf(const disk::FluxStream& stream) {
  std::vector<std::vector<uint32_t>> revolutions(
      stream.indexTicks.empty() ? 0 : stream.indexTicks.size() - 1);
  uint64_t tick = 0;
  for (const uint32_t interval : stream.intervals) {
    const uint64_t before = tick;
    tick += interval;
    for (size_t r = 0; r < revolutions.size(); ++r) {
      if (tick <= stream.indexTicks[r] || tick > stream.indexTicks[r + 1]) continue;
      const uint64_t from = r == 0 ? std::max<uint64_t>(before, stream.indexTicks[0]) : before;
      revolutions[r].push_back(static_cast<uint32_t>(tick - from));
    }
  }
  return revolutions;
}

void PutCells(std::vector<uint8_t>& out, const std::vector<uint32_t>& intervals) {
  for (uint32_t interval : intervals) {
    for (; interval >= kCarry; interval -= kCarry) {
      out.push_back(0);
      out.push_back(0);
    }
    // A cell of 0 is a carry: whole carries end one tick longer.
    if (interval == 0) interval = 1;
    out.push_back(static_cast<uint8_t>(interval >> 8));
    out.push_back(static_cast<uint8_t>(interval));
  }
}

// Version 2's words as version 1's runs: a change turns the magnetisation;
// a zone is a run of its own, after which the magnetisation goes on.
std::vector<uint32_t> RunsOf(const std::vector<uint32_t>& words) {
  std::vector<uint32_t> runs;
  uint32_t at = 0, start = 0, magnetisation = kRunA, zone = 0;
  auto run = [&](uint32_t kind) {
    runs.push_back(kind << kKindShift | (at - start));
    start = at;
  };
  for (const uint32_t word : words) {
    at += word & kPosition;
    switch (word >> kKindShift) {
      case kFlux:
        run(magnetisation);
        magnetisation = magnetisation == kRunA ? kRunB : kRunA;
        break;
      case kNeutral:
      case kDamaged:
        run(magnetisation);
        zone = word >> kKindShift == kNeutral ? kRunNeutral : kRunDamaged;
        break;
      case kEnd:
        run(zone);
        break;
    }
  }
  at = kMfiTurn;
  run(magnetisation);
  return runs;
}

std::vector<uint8_t> Packed(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> raw;
  for (const uint32_t word : words) PutLong(raw, word);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  packed.resize(size);
  return packed;
}

}  // namespace

uint32_t LongAt(std::span<const uint8_t> bytes, size_t at) {
  return bytes[at] | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

uint8_t ScpFile::Revolutions() const {
  size_t most = 0;
  for (const auto& [entry, stream] : tracks) {
    most = std::max(most, stream.indexTicks.empty() ? 0 : stream.indexTicks.size() - 1);
  }
  return static_cast<uint8_t>(most);
}

std::vector<uint8_t> ScpBytes(const ScpFile& file) {
  const uint8_t revolutions = file.Revolutions();
  std::vector<uint8_t> out(kScpTracks, 0);
  out[0] = 'S', out[1] = 'C', out[2] = 'P';
  out[3] = file.version;
  out[4] = file.diskType;
  out[5] = revolutions;
  out[6] = file.tracks.empty() ? 0 : file.tracks.begin()->first;
  out[7] = file.tracks.empty() ? 0 : file.tracks.rbegin()->first;
  out[8] = file.flags;
  out[9] = file.cellWidth;
  out[10] = file.heads;
  out[11] = file.resolution;
  for (const auto& [entry, stream] : file.tracks) {
    EXPECT_EQ(stream.sampleHz, kScpHz / (file.resolution + 1u));
    const uint32_t at = static_cast<uint32_t>(out.size());
    for (int shift = 0; shift < 32; shift += 8) {
      out[kScpTable + entry * 4u + static_cast<unsigned>(shift / 8)] =
          static_cast<uint8_t>(at >> shift);
    }
    const std::vector<std::vector<uint32_t>> turns = RevolutionsOf(stream);
    std::vector<uint8_t> header = {'T', 'R', 'K', entry};
    std::vector<uint8_t> cells;
    for (size_t r = 0; r < revolutions; ++r) {
      const size_t first = cells.size();
      if (r < turns.size()) PutCells(cells, turns[r]);
      PutLong(header, r < turns.size()
                          ? static_cast<uint32_t>(stream.indexTicks[r + 1] - stream.indexTicks[r])
                          : 0);
      PutLong(header, static_cast<uint32_t>((cells.size() - first) / 2));
      PutLong(header, static_cast<uint32_t>(4 + revolutions * 12u + first));
    }
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), cells.begin(), cells.end());
  }
  const uint32_t sum =
      file.checksum.value_or(std::accumulate(out.begin() + kScpTable, out.end(), uint32_t{0}));
  for (int shift = 0; shift < 32; shift += 8) {
    out[12 + static_cast<unsigned>(shift / 8)] = static_cast<uint8_t>(sum >> shift);
  }
  return out;
}

ScpFile ParseScp(std::span<const uint8_t> bytes) {
  ScpFile file;
  if (bytes.size() < kScpTracks || bytes[0] != 'S' || bytes[1] != 'C' || bytes[2] != 'P') {
    ADD_FAILURE() << "not an SCP file";
    return file;
  }
  file.version = bytes[3];
  file.diskType = bytes[4];
  file.flags = bytes[8];
  file.cellWidth = bytes[9];
  file.heads = bytes[10];
  file.resolution = bytes[11];
  const uint32_t sum = std::accumulate(bytes.begin() + kScpTable, bytes.end(), uint32_t{0});
  if (sum != LongAt(bytes, 12)) file.checksum = LongAt(bytes, 12);
  for (size_t entry = 0; entry < kScpEntries; ++entry) {
    const uint32_t at = LongAt(bytes, kScpTable + entry * 4);
    if (at == 0) continue;
    EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 3), "TRK");
    EXPECT_EQ(bytes[at + 3], entry);
    disk::FluxStream stream{kScpHz / (file.resolution + 1u), {}, {0}};
    for (size_t r = 0; r < bytes[5]; ++r) {
      const size_t field = at + 4 + r * 12;
      const uint32_t cells = LongAt(bytes, field + 4);
      const size_t data = at + LongAt(bytes, field + 8);
      uint32_t carry = 0;
      for (size_t c = 0; c < cells; ++c) {
        const uint32_t cell = uint32_t{bytes[data + 2 * c]} << 8 | bytes[data + 2 * c + 1];
        if (cell == 0) {
          carry += kCarry;
          continue;
        }
        stream.intervals.push_back(carry + cell);
        carry = 0;
      }
      stream.indexTicks.push_back(stream.indexTicks.back() + LongAt(bytes, field));
    }
    file.tracks[static_cast<uint8_t>(entry)] = std::move(stream);
  }
  return file;
}

disk::FluxStream FromItsStart(disk::FluxStream stream, uint64_t revolution_ticks) {
  const uint64_t ticks =
      std::accumulate(stream.intervals.begin(), stream.intervals.end(), uint64_t{0});
  stream.indexTicks.clear();
  for (uint64_t at = 0; at + revolution_ticks <= ticks; at += revolution_ticks) {
    stream.indexTicks.push_back(at);
  }
  stream.indexTicks.push_back(stream.indexTicks.back() + revolution_ticks);
  return stream;
}

disk::FluxStream Closed(disk::FluxStream stream, uint64_t revolution_ticks) {
  const uint64_t last = stream.indexTicks.empty() ? 0 : stream.indexTicks.back();
  if (stream.indexTicks.empty()) stream.indexTicks.push_back(0);
  stream.indexTicks.push_back(last + revolution_ticks);
  return stream;
}

std::vector<uint8_t> MfiBytes(const MfiFile& file) {
  const std::string signature = file.firstVersion ? "MESSFLOPPYIMAGE" : "MAMEFLOPPYIMAGE";
  std::vector<uint8_t> out(signature.begin(), signature.end());
  out.push_back(0);
  PutLong(out, file.cylinders);
  PutLong(out, file.heads);
  out.insert(out.end(), file.formFactor.begin(), file.formFactor.end());
  out.insert(out.end(), file.variant.begin(), file.variant.end());
  const uint32_t positions = (file.cylinders & 0x3FFFFFFF) << (file.cylinders >> 30);
  const size_t entries = size_t{positions} * file.heads;
  std::vector<uint8_t> data;
  std::vector<uint8_t> table;
  for (size_t i = 0; i < entries; ++i) {
    const auto side = file.sides.find(
        {static_cast<uint32_t>(i / file.heads), static_cast<uint32_t>(i % file.heads)});
    if (side == file.sides.end()) {
      for (int word = 0; word < 4; ++word) PutLong(table, 0);
      continue;
    }
    const std::vector<uint32_t> words = file.firstVersion ? RunsOf(side->second) : side->second;
    const std::vector<uint8_t> packed = Packed(words);
    PutLong(table, static_cast<uint32_t>(kMfiHeader + entries * 16 + data.size()));
    PutLong(table, static_cast<uint32_t>(packed.size()));
    PutLong(table, static_cast<uint32_t>(words.size() * 4));
    PutLong(table, 0);
    data.insert(data.end(), packed.begin(), packed.end());
  }
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

MfiFile ParseMfi(std::span<const uint8_t> bytes) {
  MfiFile file;
  if (bytes.size() < kMfiHeader ||
      std::string(bytes.begin(), bytes.begin() + 16) != std::string("MAMEFLOPPYIMAGE", 16)) {
    ADD_FAILURE() << "not a version 2 MFI file";
    return file;
  }
  file.cylinders = LongAt(bytes, 16);
  file.heads = LongAt(bytes, 20);
  file.formFactor.assign(bytes.begin() + 24, bytes.begin() + 28);
  file.variant.assign(bytes.begin() + 28, bytes.begin() + 32);
  const uint32_t positions = (file.cylinders & 0x3FFFFFFF) << (file.cylinders >> 30);
  for (size_t i = 0; i < size_t{positions} * file.heads; ++i) {
    const size_t entry = kMfiHeader + i * 16;
    const uint32_t unpacked = LongAt(bytes, entry + 8);
    if (unpacked == 0) continue;
    std::vector<uint8_t> raw(unpacked);
    uLongf size = unpacked;
    EXPECT_EQ(uncompress(raw.data(), &size, &bytes[LongAt(bytes, entry)], LongAt(bytes, entry + 4)),
              Z_OK);
    std::vector<uint32_t>& words =
        file.sides[{static_cast<uint32_t>(i / file.heads), static_cast<uint32_t>(i % file.heads)}];
    for (size_t at = 0; at + 4 <= size; at += 4) words.push_back(LongAt(raw, at));
  }
  return file;
}

std::vector<uint32_t> WordsOf(const disk::FluxStream& revolution) {
  std::vector<uint32_t> words;
  uint64_t at = 0;
  for (const uint32_t interval : revolution.intervals) {
    at += interval;
    if (at >= kMfiTurn) break;
    words.push_back(kFlux << kKindShift | interval);
  }
  return words;
}

disk::FluxStream RevolutionOfWords(const std::vector<uint32_t>& words, uint32_t sample_hz) {
  disk::FluxStream stream{sample_hz, {}, {0, kMfiTurn}};
  uint64_t at = 0, last = 0;
  for (const uint32_t word : words) {
    at += word & kPosition;
    if (word >> kKindShift != kFlux || at == last) continue;
    stream.intervals.push_back(static_cast<uint32_t>(at - last));
    last = at;
  }
  return stream;
}

}  // namespace mirrox::testing::flux_files
