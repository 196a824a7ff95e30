#include "host/fat/views.h"

#include "host/files/hashes.h"

namespace mirrox::host::fat {

namespace {

constexpr uint32_t kSectorBytes = 512;

// 100000 as "100,000".
std::string Grouped(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// "Track 5, Head 0, sectors 3-4, 7; Track 5, Head 1, sector 1" of ranges in
// the order of the image.
std::string SidesOf(const std::vector<LostRange>& lost) {
  std::string text;
  size_t i = 0;
  while (i < lost.size()) {
    const SectorAddress side = lost[i].address;
    std::vector<std::pair<uint8_t, uint8_t>> spans;  // first and last sector
    size_t sectors = 0;
    for (; i < lost.size() && lost[i].address.cylinder == side.cylinder &&
           lost[i].address.head == side.head;
         ++i) {
      const uint8_t s = lost[i].address.sector;
      if (!spans.empty() && spans.back().second == s) continue;  // the same sector again
      ++sectors;
      if (!spans.empty() && spans.back().second + 1 == s) {
        spans.back().second = s;
      } else {
        spans.emplace_back(s, s);
      }
    }
    if (!text.empty()) text += "; ";
    text.append("Track ").append(std::to_string(side.cylinder));
    text.append(", Head ").append(std::to_string(side.head));
    text.append(sectors == 1 ? ", sector " : ", sectors ");
    for (size_t n = 0; n < spans.size(); ++n) {
      if (n > 0) text += ", ";
      text += std::to_string(spans[n].first);
      if (spans[n].second != spans[n].first)
        text.append("-").append(std::to_string(spans[n].second));
    }
  }
  return text;
}

// A sha256sum line's name: a backslash or a line end in it is escaped, and
// the line then begins with a backslash.
std::string ManifestLine(const std::string& digest, const std::string& path) {
  std::string escaped;
  bool escapes = false;
  for (const char c : path) {
    if (c == '\\' || c == '\n') {
      escaped += c == '\\' ? "\\\\" : "\\n";
      escapes = true;
    } else {
      escaped += c;
    }
  }
  std::string line = escapes ? "\\" : "";
  line.append(digest).append("  ").append(escaped).append("\n");
  return line;
}

// The line of one file or region, its name given.
std::string DamageLine(const std::string& name, uint32_t bytes,
                       const std::vector<LostRange>& lost) {
  return name + ": " + Grouped(LostBytes(lost)) + " of " + Grouped(bytes) + " bytes lost (" +
         SidesOf(lost) + ")";
}

}  // namespace

std::vector<std::string> DamageLines(const Listing& listing, size_t most) {
  std::vector<std::string> lines;
  size_t more = 0;
  const auto add = [&](const std::string& name, uint32_t bytes,
                       const std::vector<LostRange>& lost) {
    if (lost.empty()) return;
    if (lines.size() < most) {
      lines.push_back(DamageLine(name, bytes, lost));
    } else {
      ++more;
    }
  };
  for (const Area& area : listing.areas) add(area.name, area.sectors * kSectorBytes, area.lost);
  for (const FileEntry& file : listing.files) {
    if (file.lost.empty()) continue;
    std::string name = listing.DosPathOf(file);
    if (file.deleted) name += " (deleted)";
    add(name, file.size, file.lost);
  }
  if (more > 0) lines.push_back(std::string("and ").append(std::to_string(more)).append(" more"));
  return lines;
}

std::string Manifest(const Listing& listing) {
  std::string text;
  for (const FileEntry& file : listing.files) {
    if (file.deleted || file.directory || !file.digests) continue;
    text += ManifestLine(HexOf(file.digests->sha256), file.path);
  }
  return text;
}

SectorHolders::SectorHolders(const Listing& listing)
    : listing_(listing), holder_(listing.volume.totalSectors, 0) {
  for (size_t a = 0; a < listing.areas.size(); ++a) {
    const Area& area = listing.areas[a];
    for (uint32_t s = area.firstSector; s < area.firstSector + area.sectors; ++s) {
      holder_[s] = static_cast<uint32_t>(a + 1);
    }
  }
  const auto first_file = static_cast<uint32_t>(listing.areas.size() + 1);
  for (const bool deleted : {false, true}) {
    for (size_t f = 0; f < listing.files.size(); ++f) {
      const FileEntry& file = listing.files[f];
      if (file.deleted != deleted) continue;
      for (const ByteRun& run : file.runs) {
        for (uint32_t s = run.imageOffset / kSectorBytes;
             s * kSectorBytes < run.imageOffset + run.length; ++s) {
          if (holder_[s] == 0) holder_[s] = first_file + static_cast<uint32_t>(f);
        }
      }
    }
  }
}

const FileEntry* SectorHolders::FileAt(uint32_t sector) const {
  const size_t areas = listing_.areas.size();
  if (sector >= holder_.size() || holder_[sector] <= areas) return nullptr;
  return &listing_.files[holder_[sector] - areas - 1];
}

const Area* SectorHolders::AreaAt(uint32_t sector) const {
  if (sector >= holder_.size() || holder_[sector] == 0 || holder_[sector] > listing_.areas.size()) {
    return nullptr;
  }
  return &listing_.areas[holder_[sector] - 1];
}

std::string SectorHolders::NameAt(uint32_t sector) const {
  if (const Area* area = AreaAt(sector)) return area->name;
  if (const FileEntry* file = FileAt(sector)) {
    return file->deleted ? file->path + " (deleted)" : file->path;
  }
  return "";
}

}  // namespace mirrox::host::fat
