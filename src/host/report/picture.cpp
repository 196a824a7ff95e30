#include "host/report/picture.h"

#include <algorithm>
#include <array>
#include <optional>

#include "host/fat/views.h"

namespace mirrox::host {

namespace {

constexpr int kLeft = 80;  // room for the head's name and the sector ticks
constexpr int kTop = 132;  // the title, the legend, the readings and the cylinder ticks
constexpr int kLegendRow = 18;
constexpr int kBandGap = 44;
constexpr int kRight = 24;
constexpr int kLineHeight = 18;
constexpr int kGridWidth = 880;

struct CellStyle {
  CellKind kind;
  const char* name;   // the class, and the pattern's id where it has one
  const char* words;  // in the legend
  const char* fill;   // a colour; empty for the pattern of its name
};

// One row per kind of cell: every picture draws a kind so.
constexpr std::array<CellStyle, 8> kCellStyles = {{
    {CellKind::kGood, "good", "good", "#9ecae1"},
    {CellKind::kBadData, "bad-data", "bad data", ""},
    {CellKind::kDeleted, "deleted", "deleted", ""},
    {CellKind::kDeletedBadData, "deleted-bad-data", "deleted, bad data", ""},
    {CellKind::kNotFound, "not-found", "not found", ""},
    {CellKind::kNotRead, "not-read", "not read", "#ffffff"},
    {CellKind::kFailedSide, "failed-side", "failed side", ""},
    {CellKind::kNotTried, "not-tried", "not tried", ""},
}};

const CellStyle& StyleOf(CellKind kind) {
  for (const CellStyle& style : kCellStyles) {
    if (style.kind == kind) return style;
  }
  return kCellStyles.front();
}

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence that starts `text` at `at`, whole and
// well formed (no overlong form, no surrogate, nothing past U+10FFFF); 0 when
// the bytes there are none.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Text as XML character data: its markup escaped, and what XML cannot hold
// (bytes that are no UTF-8, control characters) as U+FFFD.
std::string Escaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    const char c = text[i];
    if (length > 1) {
      out.append(text, i, length);
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (static_cast<uint8_t>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += kReplacement;
    } else {
      out += c;
    }
    i += length;
  }
  return out;
}

std::string Number(int value) {
  return std::to_string(value);
}

// Bad data is hatched, deleted dotted, deleted with bad data hatched on the
// deleted colour, not found crossed, a failed side's cells barred, a sector
// never tried greyed with a dot: each shows without colour.
const char* const kPatterns =
    "<defs>\n"
    "<pattern id=\"bad-data\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"4\" height=\"4\" fill=\"#f16913\"/>"
    "<path d=\"M0,4 L4,0 M-1,1 L1,-1 M3,5 L5,3\" stroke=\"#7f2704\" stroke-width=\"1.2\"/>"
    "</pattern>\n"
    "<pattern id=\"deleted\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"4\" height=\"4\" fill=\"#9e9ac8\"/>"
    "<circle cx=\"2\" cy=\"2\" r=\"0.9\" fill=\"#3f007d\"/>"
    "</pattern>\n"
    "<pattern id=\"deleted-bad-data\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"4\" height=\"4\" fill=\"#9e9ac8\"/>"
    "<path d=\"M0,4 L4,0 M-1,1 L1,-1 M3,5 L5,3\" stroke=\"#7f2704\" stroke-width=\"1.2\"/>"
    "</pattern>\n"
    "<pattern id=\"not-found\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"5\" height=\"5\" fill=\"#252525\"/>"
    "<path d=\"M0,0 L5,5 M5,0 L0,5\" stroke=\"#d9d9d9\" stroke-width=\"0.8\"/>"
    "</pattern>\n"
    "<pattern id=\"failed-side\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"4\" height=\"4\" fill=\"#a50f15\"/>"
    "<path d=\"M0,2 L4,2\" stroke=\"#fcbba1\" stroke-width=\"1\"/>"
    "</pattern>\n"
    "<pattern id=\"not-tried\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"4\" height=\"4\" fill=\"#d9d9d9\"/>"
    "<circle cx=\"2\" cy=\"2\" r=\"0.7\" fill=\"#525252\"/>"
    "</pattern>\n"
    "</defs>\n";

}  // namespace

CellKind CellKindOf(SectorState state) {
  switch (state) {
    case SectorState::kGood:
      return CellKind::kGood;
    case SectorState::kBadData:
      return CellKind::kBadData;
    case SectorState::kDeleted:
      return CellKind::kDeleted;
    case SectorState::kDeletedBadData:
      return CellKind::kDeletedBadData;
    case SectorState::kNotFound:
      return CellKind::kNotFound;
    case SectorState::kNotRead:
      break;
  }
  return CellKind::kNotRead;
}

const char* ClassOf(CellKind kind) {
  return StyleOf(kind).name;
}

std::string FillOf(CellKind kind) {
  const CellStyle& style = StyleOf(kind);
  return *style.fill ? std::string(style.fill) : std::string("url(#") + style.name + ")";
}

namespace {

// What the cell of sector `index` of the source shows.
CellKind CellOf(const CycleRecord& cycle, size_t index, uint8_t cylinder, uint8_t head) {
  const SectorState state =
      index < cycle.sectors.size() ? cycle.sectors[index] : SectorState::kNotRead;
  if (state != SectorState::kGood && cycle.notTried.count(static_cast<uint32_t>(index)) != 0) {
    return CellKind::kNotTried;
  }
  const std::pair<uint8_t, uint8_t> side{cylinder, head};
  if (state != SectorState::kGood && std::find(cycle.failedSides.begin(), cycle.failedSides.end(),
                                               side) != cycle.failedSides.end()) {
    return CellKind::kFailedSide;
  }
  return CellKindOf(state);
}

// How many of each kind the legend counts: sectors, but failed sides as sides.
size_t CountOf(const CycleRecord& cycle, CellKind kind, const DiskGeometry& g) {
  if (kind == CellKind::kFailedSide) return cycle.failedSides.size();
  size_t count = 0;
  for (size_t index = 0; index < cycle.sectors.size(); ++index) {
    const size_t side = g.sectorsPerTrack == 0 ? 0 : index / g.sectorsPerTrack;
    const auto cylinder = static_cast<uint8_t>(g.heads == 0 ? 0 : side / g.heads);
    const auto head = static_cast<uint8_t>(g.heads == 0 ? 0 : side % g.heads);
    if (CellOf(cycle, index, cylinder, head) == kind) ++count;
  }
  return count;
}

// " (reading 2: copy2.img)" for a sector of a merged read; nothing for one reading.
std::string ReadingOf(const CycleRecord& cycle, size_t index) {
  if (cycle.readingPaths.size() < 2 || index >= cycle.readingOf.size()) return "";
  const uint16_t reading = cycle.readingOf[index];
  if (reading == 0 || reading > cycle.readingPaths.size()) return "";
  return " (reading " + Number(reading) + ": " + cycle.readingPaths[reading - 1u] + ")";
}

// " in SUB/DATA.BIN": what holds the sector; nothing for a free one.
std::string HolderOf(const std::optional<fat::SectorHolders>& holders, size_t index) {
  if (!holders) return "";
  const std::string name = holders->NameAt(static_cast<uint32_t>(index));
  return name.empty() ? "" : " in " + name;
}

}  // namespace

std::string PictureSvg(const CycleRecord& cycle, const std::vector<std::string>& summary) {
  const DiskGeometry none{0, 0, 0, 0, 0, 0};
  const DiskGeometry& format = cycle.format ? cycle.format->geometry : none;
  const int tracks = format.tracks;
  const int heads = format.heads;
  const int sectors = format.sectorsPerTrack;
  const int pitch = tracks == 0 ? 11 : std::clamp(kGridWidth / tracks, 11, 20);
  const int gap = pitch >= 16 ? 3 : 2;
  const int cell = pitch - gap;
  const int band = sectors * pitch;
  const int grid_height = heads * band + std::max(heads - 1, 0) * kBandGap;
  const int width = kLeft + std::max(tracks * pitch, kGridWidth / 2 + 120) + kRight;
  const int foot = kTop + grid_height + 40;
  const int height = foot + static_cast<int>(summary.size()) * kLineHeight + 16;

  std::string title = "Source " + std::string(1, cycle.source.drive) + ": " + cycle.source.path;
  if (cycle.format) {
    title += " \xE2\x80\x94 " + Number(static_cast<int>(format.capacityBytes / 1024)) + " KB, " +
             Number(tracks) + " cylinders, " + Number(heads) +
             (heads == 1 ? " head, " : " heads, ") + Number(sectors) + " sectors per track";
  } else {
    title += " \xE2\x80\x94 format not recognised";
  }
  title += cycle.label ? " \xE2\x80\x94 label " + *cycle.label : " \xE2\x80\x94 no label";

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" +
         Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) +
         "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"11\">\n";
  svg += "<title>" + Escaped(title) + "</title>\n";
  svg += kPatterns;
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"16\" y=\"26\" font-size=\"15\" font-weight=\"bold\">" + Escaped(title) +
         "</text>\n";

  // The legend: each kind's swatch, outlined, its words and its count, in
  // rows as wide as the picture.
  svg += "<g class=\"legend\">\n";
  int x = 16;
  int y = 40;
  for (const CellStyle& style : kCellStyles) {
    const std::string words =
        std::string(style.words) + " (" + std::to_string(CountOf(cycle, style.kind, format)) + ")";
    const int entry = 26 + static_cast<int>(words.size()) * 7;
    if (x + entry > width - kRight) {
      x = 16;
      y += kLegendRow;
    }
    svg += "<rect class=\"swatch " + std::string(style.name) + "\" x=\"" + Number(x) + "\" y=\"" +
           Number(y) + "\" width=\"14\" height=\"14\" fill=\"" + FillOf(style.kind) +
           "\" stroke=\"#000000\" stroke-width=\"1\"/>";
    svg += "<text x=\"" + Number(x + 20) + "\" y=\"" + Number(y + 11) + "\">" + Escaped(words) +
           "</text>\n";
    x += entry;
  }
  svg += "</g>\n";
  if (cycle.readingPaths.size() > 1) {
    std::string readings = "Readings:";
    for (size_t i = 0; i < cycle.readingPaths.size(); ++i) {
      readings +=
          (i == 0 ? " " : ", ") + Number(static_cast<int>(i + 1)) + " " + cycle.readingPaths[i];
    }
    svg += "<text class=\"readings\" x=\"16\" y=\"" + Number(y + kLegendRow + 11) + "\">" +
           Escaped(readings) + "</text>\n";
  }

  // The file or region each sector belongs to, where the files were read.
  std::optional<fat::SectorHolders> holders;
  if (cycle.files && *cycle.files) holders.emplace(**cycle.files);
  const int label_every = tracks > 40 ? 10 : 5;
  for (int head = 0; head < heads; ++head) {
    const int top = kTop + head * (band + kBandGap);
    svg += "<g class=\"head\" id=\"head-" + Number(head) + "\">\n";
    svg += "<text x=\"16\" y=\"" + Number(top - 18) + "\" font-weight=\"bold\">Head " +
           Number(head) + "</text>\n";
    // Cylinder ticks above the band, sector ticks to its left.
    for (int cylinder = 0; cylinder < tracks; cylinder += 5) {
      const int cx = kLeft + cylinder * pitch + cell / 2;
      svg += "<line x1=\"" + Number(cx) + "\" y1=\"" + Number(top - 6) + "\" x2=\"" + Number(cx) +
             "\" y2=\"" + Number(top - 2) + "\" stroke=\"#000000\"/>";
      if (cylinder % label_every == 0) {
        svg += "<text x=\"" + Number(cx) + "\" y=\"" + Number(top - 8) +
               "\" text-anchor=\"middle\">" + Number(cylinder) + "</text>";
      }
      svg += "\n";
    }
    for (int sector = 1; sector <= sectors; ++sector) {
      if (sector != 1 && sector % 5 != 0 && sector != sectors) continue;
      const int cy = top + (sector - 1) * pitch + cell / 2;
      svg += "<text x=\"" + Number(kLeft - 10) + "\" y=\"" + Number(cy + 4) +
             "\" text-anchor=\"end\">" + Number(sector) + "</text><line x1=\"" + Number(kLeft - 7) +
             "\" y1=\"" + Number(cy) + "\" x2=\"" + Number(kLeft - 3) + "\" y2=\"" + Number(cy) +
             "\" stroke=\"#000000\"/>\n";
    }
    for (int cylinder = 0; cylinder < tracks; ++cylinder) {
      for (int sector = 1; sector <= sectors; ++sector) {
        const auto index = static_cast<size_t>((cylinder * heads + head) * sectors + sector - 1);
        const CellKind kind =
            CellOf(cycle, index, static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head));
        const CellStyle& style = StyleOf(kind);
        svg += "<rect class=\"" + std::string(style.name) + "\" x=\"" +
               Number(kLeft + cylinder * pitch) + "\" y=\"" + Number(top + (sector - 1) * pitch) +
               "\" width=\"" + Number(cell) + "\" height=\"" + Number(cell) + "\" fill=\"" +
               FillOf(kind) + "\"" +
               (kind == CellKind::kNotRead ? " stroke=\"#969696\" stroke-width=\"1\"" : "") +
               "><title>Cylinder " + Number(cylinder) + ", head " + Number(head) + ", sector " +
               Number(sector) + ": " + style.words + Escaped(ReadingOf(cycle, index)) +
               Escaped(HolderOf(holders, index)) + "</title></rect>\n";
      }
    }
    svg += "</g>\n";
  }
  svg += "<text x=\"" + Number(kLeft + tracks * pitch / 2) + "\" y=\"" + Number(foot - 14) +
         "\" text-anchor=\"middle\">cylinder \xE2\x86\x92   sector \xE2\x86\x93</text>\n";
  for (size_t i = 0; i < summary.size(); ++i) {
    svg += "<text class=\"summary\" x=\"16\" y=\"" +
           Number(foot + static_cast<int>(i) * kLineHeight + 6) + "\">" +
           Escaped("mirrox: " + summary[i]) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace mirrox::host
