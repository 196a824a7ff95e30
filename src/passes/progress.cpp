#include <cstring>

#include "passes/passes.h"
#include "shared/screen.h"

namespace mirrox {

bool BytesEqual(const uint8_t* a, const uint8_t* b, uint16_t count) {
  return count == 0 || std::memcmp(a, b, count) == 0;
}

uint16_t KiloBytes(int32_t bytes) {
  return static_cast<uint16_t>(bytes / 1024);
}

// Multiplies first, as dividing first would give 0 until the end; the product fits for parts up to
// 21,474,836 bytes. The whole must not be 0.
int32_t PercentOf(int32_t part, int32_t whole) {
  return part * 100 / whole;
}

std::string ProgressLine(std::string_view label, int width, int32_t byte_count,
                         uint32_t capacity_bytes) {
  // Written at every track side: made in one piece.
  const std::string kilo = std::to_string(KiloBytes(byte_count));
  const std::string percent =
      std::to_string(PercentOf(byte_count, static_cast<int32_t>(capacity_bytes)));
  std::string line;
  // The 8 covers the fixed characters: the CR, " kb (" and "%)".
  line.reserve(label.size() + kilo.size() + static_cast<size_t>(width) + percent.size() + 8);
  line += '\r';
  line += label;
  if (kilo.size() < static_cast<size_t>(width)) {
    line.append(static_cast<size_t>(width) - kilo.size(), ' ');
  }
  line += kilo;
  line += " kb (";
  line += percent;
  line += "%)";
  return line;
}

// With 2 heads and 9216 bytes a side, track 39, head 1 is side 80: 737,280 bytes, shown as 720 kb
// and 50% of 1,474,560.
std::string SideProgress(const ProgressLabel& label, const DiskGeometry& g, uint8_t track,
                         uint8_t head) {
  const auto sides_done = static_cast<int32_t>(track * g.heads + head + 1);
  return ProgressLine(label.text, label.width, sides_done * g.trackBytes, g.capacityBytes);
}

void WalkTrackSides(Pass& pass, const ProgressLabel& label, const SideWork& work) {
  const DiskGeometry& g = pass.diskette.geometry;
  bool line_ended = false;
  for (uint8_t track = 0; track < g.tracks; ++track) {
    for (uint8_t head = 0; head < g.heads; ++head) {
      const std::string note = work(track, head);
      if (track == 0 && head == 0) WriteLn(pass.pc);
      std::string line = SideProgress(label, g, track, head);
      line += note;
      Write(pass.pc, line);
      // The line rewrites itself in place: nothing else would send it out now.
      pass.pc.console.Flush();
      // A note must bring its own line end; otherwise the next line's CR would overwrite it.
      line_ended = !note.empty();
      pass.betweenSides();
    }
  }
  if (!line_ended) WriteLn(pass.pc);
}

void Tell(const Pass& pass, const journal::Event& event) {
  if (pass.journal) pass.journal(event);
}

}  // namespace mirrox
