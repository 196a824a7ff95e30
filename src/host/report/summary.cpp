#include "host/report/summary.h"

#include <algorithm>

namespace mirrox::host {

namespace {

std::string Named(const DriveMedium& medium) {
  return std::string(1, medium.drive) + ": " + medium.path;
}

std::string CopyLine(const CycleRecord& cycle, const TargetRecord& target) {
  std::string line = "copied " + Named(cycle.source) + " -> " + Named(target.medium) + " (";
  line += cycle.format ? std::to_string(cycle.format->geometry.capacityBytes / 1024) + " KB" : "?";
  if (target.verified) line += ", verified";
  if (target.compared) line += target.differences ? ", compared: differences" : ", compared";
  return line + ")";
}

std::string RecoveredLine(const CycleRecord& cycle) {
  const auto lost = static_cast<size_t>(
      std::count_if(cycle.sectors.begin(), cycle.sectors.end(), [](SectorState state) {
        return state == SectorState::kBadData || state == SectorState::kDeletedBadData ||
               state == SectorState::kNotFound || state == SectorState::kNotRead;
      }));
  return std::to_string(cycle.sectors.size() - lost) + " of " +
         std::to_string(cycle.sectors.size()) + " sectors recovered";
}

}  // namespace

// Adds the place only when a cylinder is known and the text lacks it, giving for instance "TEXT
// (B: cylinder 5, head 0)".
std::string ErrorLine(const RunError& error) {
  std::string line = error.text;
  // A diskette error names its cylinder and head itself; others say where.
  if (error.cylinder && line.find("(Cylinder: ") == std::string::npos) {
    line += " (" + std::string(1, *error.drive) + ": cylinder " + std::to_string(*error.cylinder) +
            ", head " + std::to_string(*error.head) + ")";
  }
  return line;
}

void TellCopyLines(const CycleRecord& cycle, const std::function<void(const std::string&)>& tell) {
  for (const TargetRecord& target : cycle.targets) {
    // A target that the report calls "failed" gets no line here; one whose compare found
    // differences still does.
    if (target.written && !target.unsaved) tell(CopyLine(cycle, target));
  }
  if (cycle.rescue) tell(RecoveredLine(cycle));
}

std::vector<std::string> CopyLines(const CycleRecord& cycle) {
  std::vector<std::string> lines;
  TellCopyLines(cycle, [&](const std::string& line) { lines.push_back(line); });
  return lines;
}

std::vector<std::string> CycleSummary(const RunRecord& run, const CycleRecord& cycle) {
  std::vector<std::string> lines = CopyLines(cycle);
  // Compares addresses, not contents, so `cycle` must be the element of run.cycles itself: a copy
  // of the last cycle would not get the error line.
  if (run.error && &cycle == &run.cycles.back()) lines.push_back(ErrorLine(*run.error));
  return lines;
}

std::vector<std::string> SummaryLines(const RunRecord& run) {
  std::vector<std::string> lines;
  for (const CycleRecord& cycle : run.cycles) {
    for (std::string& line : CycleSummary(run, cycle)) lines.push_back(std::move(line));
  }
  // With no cycle to carry it, as when the run ended before its first copy, the error still gets
  // its line.
  if (run.cycles.empty() && run.error) lines.push_back(ErrorLine(*run.error));
  return lines;
}

}  // namespace mirrox::host
