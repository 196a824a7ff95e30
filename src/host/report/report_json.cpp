#include "host/report/report_json.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "host/fat/files_json.h"

namespace mirrox::host {

using json = nlohmann::ordered_json;

namespace {

// Where a cycle's files go, as dump() writes the placeholder.
constexpr const char* kFilesPlace = "\u0001files\u0001";
constexpr const char* kFilesPlaceDumped = "\"\\u0001files\\u0001\"";
// The depth a cycle's "files" stand at: the report, its cycles, a cycle.
constexpr int kFilesDepth = 3;

// Keeps the field present when there is no value, so a reader of the report finds null instead of
// a missing key.
template <class T>
json OrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Gives "A:" for 'A'. The letter has to become a string first: nlohmann::json stores a plain char
// as a number, here 65.
std::string Drive(char letter) {
  return std::string(1, letter) + ":";
}

json MediumJson(const DriveMedium& medium) {
  return {{"drive", Drive(medium.drive)}, {"kind", medium.kind}, {"path", medium.path}};
}

// The 100.0 makes the sum floating point before the division, so 1 of 3 gives 33.3... and not 0. A
// total of zero, when nothing was fetched, gives 0 instead of NaN.
double Share(uint32_t part, uint32_t total) {
  return total == 0 ? 0.0 : 100.0 * part / total;
}

// The shares are of the tracks fetched from the three tiers together: 120 from memory, 40 from EMS
// and none from file give 75, 25 and 0 percent.
json FiguresJson(const StoreFigures& f) {
  const uint32_t total = f.fromMemory + f.fromEms + f.fromFile;
  auto tier = [&](uint32_t fetched) {
    // The product is widened to 64 bits before multiplying: 250000 tracks of 18432 bytes make
    // 4608000000 bytes, more than a uint32_t holds.
    return json{{"tracks", fetched},
                {"bytes", uint64_t{fetched} * f.trackBytes},
                {"share_percent", Share(fetched, total)}};
  };
  return {{"memory", tier(f.fromMemory)},    {"ems", tier(f.fromEms)},
          {"file", tier(f.fromFile)},        {"read_seconds", f.readSeconds},
          {"write_seconds", f.writeSeconds}, {"transfer_seconds", f.readSeconds + f.writeSeconds}};
}

const char* StateName(TargetState state) {
  switch (state) {
    case TargetState::kComplete:
      return "complete";
    case TargetState::kRemoved:
      return "removed";
    case TargetState::kRefused:
      return "refused";
    case TargetState::kUntouched:
      return "untouched";
    case TargetState::kIncomplete:
      break;
  }
  return "incomplete";
}

json TargetJson(const TargetRecord& t) {
  const char* outcome = t.state == TargetState::kUntouched ? "untouched"
                        : !t.written || t.unsaved          ? "failed"
                        : t.differences                    ? "differences"
                                                           : "copied";
  return {{"drive", Drive(t.medium.drive)},
          {"kind", t.medium.kind},
          {"path", t.medium.path},
          {"formatted", t.formatted},
          {"verified", t.verified},
          {"compared", t.compared},
          {"outcome", outcome},
          {"state", StateName(t.state)},
          {"reason", OrNull(t.reason)},
          {"sha256", OrNull(t.sha256)},
          {"image_sha256", OrNull(t.imageSha256)},
          {"statistics", FiguresJson(t.figures)}};
}

json SectorCounts(const std::vector<SectorState>& sectors) {
  json counts = json::object();
  for (SectorState state :
       {SectorState::kGood, SectorState::kBadData, SectorState::kDeleted,
        SectorState::kDeletedBadData, SectorState::kNotFound, SectorState::kNotRead}) {
    counts[NameOf(state)] = std::count(sectors.begin(), sectors.end(), state);
  }
  return counts;
}

json RescueJson(const CycleRecord& cycle) {
  if (!cycle.rescue) return nullptr;
  json sectors = json::array();
  size_t recovered = 0;
  size_t lost = 0;
  for (const RescuedSector& s : *cycle.rescue) {
    const bool kept = s.state == SectorState::kGood || s.state == SectorState::kDeleted;
    (kept ? recovered : lost) += 1;
    sectors.push_back({{"cylinder", s.cylinder},
                       {"head", s.head},
                       {"sector", s.sector},
                       {"status", NameOf(s.state)},
                       {"attempts", s.attempts},
                       {"reading", s.reading == 0 ? json(nullptr) : json(s.reading)},
                       {"revolution", s.revolution == 0 ? json(nullptr) : json(s.revolution)}});
  }
  const size_t total = cycle.sectors.size();
  return {{"readings", cycle.readings},
          {"sectors", sectors},
          {"totals",
           {{"sectors", total},
            {"recovered", total - lost},
            {"lost", lost},
            {"recovered_by_rereads", recovered}}}};
}

json CycleJson(const CycleRecord& c) {
  json format = nullptr;
  if (c.format) {
    const DiskGeometry& g = c.format->geometry;
    format = {{"tracks", g.tracks},
              {"heads", g.heads},
              {"sectors_per_track", g.sectorsPerTrack},
              {"media_byte", c.format->mediaByte},
              {"capacity_bytes", g.capacityBytes}};
  }
  json targets = json::array();
  StoreFigures sum;
  for (const TargetRecord& t : c.targets) {
    targets.push_back(TargetJson(t));
    sum.fromMemory += t.figures.fromMemory;
    sum.fromEms += t.figures.fromEms;
    sum.fromFile += t.figures.fromFile;
    sum.trackBytes = t.figures.trackBytes;
    sum.readSeconds += t.figures.readSeconds;
    sum.writeSeconds += t.figures.writeSeconds;
  }
  json file_system = {{"type", nullptr}, {"reason", "the source's read did not end"}};
  if (c.files) file_system = fat::FileSystemJson(*c.files);
  return {{"source", MediumJson(c.source)},
          {"format", format},
          {"volume_label", OrNull(c.label)},
          {"volume_serial", OrNull(c.serial)},
          {"sha256", OrNull(c.sha256)},
          {"sectors", SectorCounts(c.sectors)},
          {"statistics", FiguresJson(sum)},
          {"rescue", RescueJson(c)},
          {"targets", targets},
          {"file_system", file_system},
          // Put in its place a file at a time as the document is written.
          {"files", kFilesPlace}};
}

}  // namespace

const char* NameOf(SectorState state) {
  return fat::StateName(state);
}

std::string IsoUtc(int64_t seconds_since_epoch) {
  const std::time_t time = static_cast<std::time_t>(seconds_since_epoch);
  std::tm parts{};
  // Breaks the time down in UTC, which the literal Z in the format below promises. The result goes
  // into the local `parts`, not into a buffer shared with other callers. Zero gives
  // "1970-01-01T00:00:00Z".
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

void WriteReportJson(const RunRecord& run, const ByteSink& out) {
  json error = nullptr;
  if (run.error) {
    error = {{"text", run.error->text},
             {"drive", run.error->drive ? json(Drive(*run.error->drive)) : json(nullptr)},
             {"cylinder", OrNull(run.error->cylinder)},
             {"head", OrNull(run.error->head)}};
  }
  json cycles = json::array();
  for (const CycleRecord& cycle : run.cycles) cycles.push_back(CycleJson(cycle));
  const json report = {{"schema", kReportSchema},
                       {"program", "mirrox"},
                       {"version", run.version},
                       {"arguments", run.arguments},
                       {"dos_command_line", run.dosCommandLine},
                       {"started", run.started},
                       {"ended", run.ended},
                       {"exit_status", run.exitStatus},
                       {"error", error},
                       {"cycles", cycles}};
  const std::string text = report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  const auto put = [&out](std::string_view piece) {
    out({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
  };
  const std::string_view place = kFilesPlaceDumped;
  size_t at = 0;
  for (const CycleRecord& cycle : run.cycles) {
    const size_t found = text.find(place, at);
    put(std::string_view(text).substr(at, found - at));
    if (cycle.files) {
      fat::WriteFilesJson(*cycle.files, kFilesDepth, out);
    } else {
      put("null");
    }
    at = found + place.size();
  }
  put(std::string_view(text).substr(at));
}

std::string ReportJson(const RunRecord& run) {
  std::string text;
  WriteReportJson(run, [&text](std::span<const uint8_t> piece) {
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  return text;
}

}  // namespace mirrox::host
