#include "host/run/run_witness.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "control/context.h"
#include "host/console/codepage.h"
#include "host/files/file_io.h"
#include "host/files/hashes.h"
#include "host/media/media.h"
#include "platform/fat_label.h"
#include "platform/memory_medium.h"
#include "shared/screen_texts.h"

namespace mirrox::host {

namespace {

constexpr size_t kMediaByteField = 0x15;
constexpr size_t kExtendedSignatureField = 0x26;
constexpr size_t kSerialField = 0x27;
constexpr size_t kBootLabelField = 0x2B;
constexpr uint8_t kExtendedSignature = 0x29;
constexpr size_t kMostFileBytes = 64u << 20;
constexpr const char* kEscapeQuestion = "You have pressed Escape. Do you want to quit?";

SectorState StateOfStatus(uint8_t status) {
  return status == platform::kStatusCrcError ? SectorState::kBadData : SectorState::kNotFound;
}

std::optional<std::string> FileSha256(const std::string& path) {
  Result<int> fd = OpenFile(path, O_RDONLY);
  if (!fd) return std::nullopt;
  Result<std::vector<uint8_t>> bytes = ReadWhole(*fd, kMostFileBytes);
  (void)CloseFile(*fd);
  if (!bytes) return std::nullopt;
  return Sha256Hex(*bytes);
}

bool Exists(const std::string& path) {
  Result<int> fd = OpenFile(path, O_RDONLY);
  if (!fd) return false;
  (void)CloseFile(*fd);
  return true;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

size_t RunWitness::Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const {
  return ((size_t{cylinder} * format_.heads + head) * format_.sectorsPerTrack + sector - 1u) *
         sectorBytes_;
}

DriveMedium RunWitness::MediumIn(uint8_t drive) const {
  const std::string path = drives_.InDrive(drive);
  return {static_cast<char>('A' + drive), path.empty() ? "none" : KindOf(path).name, path};
}

void RunWitness::Called(const platform::DisketteCall& call, const uint8_t* buffer) {
  if (call.function < platform::kDiskRead || call.function > platform::kDiskFormat) return;
  if (call.status != platform::kStatusOk) {
    lastFailure_ = call;
  } else {
    lastFailure_.reset();
  }
  if (format_.sectorsPerTrack == 0 || call.cylinder >= format_.tracks ||
      call.head >= format_.heads || call.sector == 0 ||
      call.sector + call.count - 1 > format_.sectorsPerTrack) {
    return;
  }
  const Side side{call.cylinder, call.head};
  const size_t at = Offset(call.cylinder, call.head, call.sector);
  const size_t bytes = size_t{call.count} * sectorBytes_;
  if (reading_ && call.drive == sourceDrive_ && call.function == platform::kDiskRead) {
    // Another image in the drive is another reading of the diskette.
    if (const std::string path = drives_.InDrive(sourceDrive_); path != readingPath_) {
      readingPath_ = path;
      ++readings_;
    }
    const size_t first_sector = at / sectorBytes_;
    for (size_t i = first_sector; i < first_sector + call.count; ++i) {
      ++attempts_[i];
      if (call.status == platform::kStatusOk || call.status == platform::kStatusCrcError) {
        readingOf_[i] = readings_;
      }
    }
    if (call.status != platform::kStatusOk && call.count == 1) {
      // A rescue's read of one sector: that sector's own outcome, until a read of it succeeds.
      SectorState& state = cycles_.back().sectors[at / sectorBytes_];
      if (state != SectorState::kGood) state = StateOfStatus(call.status);
      return;
    }
    if (call.status != platform::kStatusOk) {
      failedSides_[side] = call.status;
      return;
    }
    failedSides_.erase(side);
    if (buffer && keepBytes_) std::memcpy(image_.data() + at, buffer, bytes);
    CycleRecord& cycle = cycles_.back();
    const size_t first = at / sectorBytes_;
    std::fill_n(cycle.sectors.begin() + static_cast<long>(first), call.count, SectorState::kGood);
    return;
  }
  if (!targetPhase_ || call.drive != targetDrive_ || call.status != platform::kStatusOk) return;
  if (call.function != platform::kDiskWrite && call.function != platform::kDiskFormat) return;
  std::vector<TargetRecord>& targets = cycles_.back().targets;
  if (targets.empty() || targets.back().written) {
    // Room for as many targets as the drive's stack holds, taken once: a /M
    // run's records grown by doubling would hold up to twice their size.
    const auto& stacks = drives_.Drives();
    if (const auto stack = stacks.find(targetDrive_); targets.empty() && stack != stacks.end()) {
      targets.reserve(stack->second.images.size());
    }
    TargetRecord target;
    target.medium = MediumIn(targetDrive_);
    targets.push_back(target);
    if (keepBytes_) written_.assign(format_.capacityBytes, 0);
  }
  if (call.function == platform::kDiskFormat) {
    targets.back().formatted = true;
  } else if (buffer && keepBytes_) {
    std::memcpy(written_.data() + at, buffer, bytes);
  }
}

void RunWitness::Written(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\a') {
      ++end;
    }
    line_.append(text.substr(i, end - i));
    if (end == text.size()) break;
    if (text[end] != '\a') {
      Line(line_);
      line_.clear();
    }
    i = end + 1;
  }
}

// The Escape question is written straight into the screen, over the line.
void RunWitness::CellsChanged(int row, int first_column, int /*last_column*/) {
  if (first_column != 1 || refusal_) return;
  if (screen_.RowText(row).rfind(kEscapeQuestion, 0) == 0) {
    notice_ = "quit after Escape";
    noticeFromError_ = false;
  }
}

void RunWitness::Line(const std::string& line) {
  const std::string error = "Error: ";
  const std::optional<RecognisedPrompt> prompt = RecognisePrompt(line);
  if (line.rfind(error, 0) == 0) {
    notice_ = Cp865ToUtf8(line.substr(error.size()));
    noticeFromError_ = true;
  } else if (line.rfind("Syntax error: ", 0) == 0 || line == "Error(s) found during compare") {
    notice_ = Cp865ToUtf8(line);
    noticeFromError_ = false;
  } else if (prompt && (prompt->prompt == Prompt::kTargetProtected ||
                        prompt->prompt == Prompt::kDriveNotReady)) {
    // A refused target: what the operator's Escape then abandons.
    const DriveMedium target = MediumIn(targetDrive_);
    notice_ = std::string(1, target.drive) + ": " + target.path + ": " + Cp865ToUtf8(line);
    noticeFromError_ = false;
    refusal_ = true;
    return;
  }
  if (prompt && prompt->prompt == Prompt::kPressAnyKey) return;
  if (!line.empty()) refusal_ = false;
}

void RunWitness::MarkFailedSides() {
  CycleRecord& cycle = cycles_.back();
  for (const auto& [side, status] : failedSides_) {
    const size_t first = Offset(side.first, side.second, 1) / sectorBytes_;
    for (size_t i = first; i < first + format_.sectorsPerTrack; ++i) {
      if (cycle.sectors[i] != SectorState::kGood) cycle.sectors[i] = StateOfStatus(status);
    }
  }
  failedSides_.clear();
}

void RunWitness::SourceRead(const Context& ctx) {
  reading_ = false;
  MarkFailedSides();
  if (ctx.settings.rescue) Rescued(ctx);
  if (!keepBytes_) return;
  cycles_.back().sha256 = Sha256Hex(image_);
  Describe();
}

void RunWitness::Describe() {
  CycleRecord& cycle = cycles_.back();
  if (image_.size() < 512 || cycle.sectors.empty() || cycle.sectors[0] != SectorState::kGood)
    return;
  cycle.format->mediaByte = image_[kMediaByteField];
  const bool extended = image_[kExtendedSignatureField] == kExtendedSignature;
  if (extended) {
    uint32_t serial = 0;
    for (size_t i = 0; i < 4; ++i) serial |= uint32_t{image_[kSerialField + i]} << (8 * i);
    char text[10];
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    cycle.serial = text;
  }
  platform::MemoryMedium medium =
      platform::MemoryMedium::FromImage(image_, format_.heads, format_.sectorsPerTrack);
  std::string name;
  if (platform::ReadFatVolumeLabel(medium, name) == 0 && !name.empty()) {
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    cycle.label = Cp865ToUtf8(name);
  } else if (extended) {
    const std::string boot = Trimmed(
        std::string(image_.begin() + kBootLabelField, image_.begin() + kBootLabelField + 11));
    if (boot != "NO NAME" && !boot.empty()) cycle.label = Cp865ToUtf8(boot);
  }
}

SectorState StateOfOutcome(platform::SectorOutcome outcome) {
  switch (outcome) {
    case platform::SectorOutcome::kGood:
      return SectorState::kGood;
    case platform::SectorOutcome::kDeleted:
      return SectorState::kDeleted;
    case platform::SectorOutcome::kBadData:
    case platform::SectorOutcome::kDeletedBadData:
      return SectorState::kBadData;
    case platform::SectorOutcome::kNotFound:
      break;
    case platform::SectorOutcome::kNotRead:
      return SectorState::kNotRead;
  }
  return SectorState::kNotFound;
}

void RunWitness::Rescued(const Context& ctx) {
  CycleRecord& cycle = cycles_.back();
  std::vector<RescuedSector> list;
  const size_t per_cylinder = size_t{format_.heads} * format_.sectorsPerTrack;
  for (const DamagedSector& d : ctx.damage.sectors) {
    const SectorState state = StateOfOutcome(d.outcome);
    cycle.sectors[d.index] = state;
    if (keepBytes_) {
      std::memcpy(image_.data() + size_t{d.index} * sectorBytes_, d.bytes.data(), sectorBytes_);
    }
    RescuedSector sector;
    sector.cylinder = static_cast<uint8_t>(d.index / per_cylinder);
    sector.head = static_cast<uint8_t>(d.index % per_cylinder / format_.sectorsPerTrack);
    sector.sector = static_cast<uint8_t>(d.index % format_.sectorsPerTrack + 1);
    sector.state = state;
    sector.attempts = attempts_[d.index];
    sector.reading = state == SectorState::kNotFound ? 0 : readingOf_[d.index];
    list.push_back(sector);
  }
  cycle.rescue = std::move(list);
  cycle.readings = std::max<uint16_t>(readings_, ctx.damage.readings);
}

void RunWitness::Watch(const Context& ctx, Moment moment) {
  const CopySettings& s = ctx.settings;
  switch (moment) {
    case Moment::kCycleBegins:
      if (ctx.copiesMade == 0) cycles_.emplace_back();
      if (cycles_.empty()) cycles_.emplace_back();
      sourceDrive_ = s.sourceDrive;
      targetDrive_ = s.targetDrive;
      if (!cycles_.back().format) cycles_.back().source = MediumIn(sourceDrive_);
      targetPhase_ = ctx.copiesMade > 0;
      differencesBefore_ = ctx.differencesFound;
      break;
    case Moment::kSourceRecognised: {
      const DiskGeometry& g = ctx.diskette.geometry;
      CycleRecord& cycle = cycles_.back();
      cycle.source = MediumIn(sourceDrive_);
      format_ = {g.tracks, g.heads, g.sectorsPerTrack, 0, g.capacityBytes};
      cycle.format = format_;
      cycle.sectors.assign(g.totalSectors, SectorState::kNotRead);
      if (keepBytes_) image_.assign(g.capacityBytes, 0);
      attempts_.assign(g.totalSectors, 0);
      readingOf_.assign(g.totalSectors, 0);
      readings_ = 0;
      readingPath_.clear();
      failedSides_.clear();
      reading_ = true;
      break;
    }
    case Moment::kSourceRead:
      SourceRead(ctx);
      targetPhase_ = true;
      differencesBefore_ = ctx.differencesFound;
      break;
    case Moment::kCopyDone: {
      targetPhase_ = false;
      std::vector<TargetRecord>& targets = cycles_.back().targets;
      if (targets.empty()) break;
      TargetRecord& t = targets.back();
      t.written = true;
      t.verified = s.verifyWrites != 0;
      t.compared = s.compareAfterCopy != 0;
      t.differences = ctx.differencesFound && !differencesBefore_;
      if (keepBytes_) t.imageSha256 = Sha256Hex(written_);
      const TransferStatistics& st = ctx.statistics;
      t.figures = {st.fetchedFromMemory, st.fetchedFromEms,
                   st.fetchedFromFile,   ctx.diskette.geometry.trackBytes,
                   st.readSeconds,       st.writeSeconds};
      break;
    }
    case Moment::kProgramEnds:
      if (reading_) {
        MarkFailedSides();
        Describe();
      }
      if (!cycles_.empty() && !cycles_.back().format)
        cycles_.back().source = MediumIn(sourceDrive_);
      reading_ = targetPhase_ = false;
      break;
  }
}

void RunWitness::Unsaved(uint8_t drive) {
  for (auto cycle = cycles_.rbegin(); cycle != cycles_.rend(); ++cycle) {
    for (auto target = cycle->targets.rbegin(); target != cycle->targets.rend(); ++target) {
      if (target->medium.drive == static_cast<char>('A' + drive)) {
        target->unsaved = true;
        return;
      }
    }
  }
}

RunRecord RunWitness::Record(int exit_status, const std::string& reason) {
  RunRecord run;
  run.exitStatus = exit_status;
  for (CycleRecord& cycle : cycles_) {
    for (TargetRecord& t : cycle.targets) {
      const bool file = KindOf(t.medium.path).device == DeviceKind::kNone;
      const bool exists = file && Exists(t.medium.path);
      if (file && exists && keepBytes_) t.sha256 = FileSha256(t.medium.path);
      if (t.written && !t.unsaved) {
        t.state = TargetState::kComplete;
      } else {
        t.state = file && !exists ? TargetState::kRemoved : TargetState::kIncomplete;
      }
    }
  }
  run.cycles = std::move(cycles_);
  cycles_.clear();
  if (exit_status != 0) {
    RunError error;
    error.text = !reason.empty()    ? reason
                 : !notice_.empty() ? notice_
                                    : "ended with exit status " + std::to_string(exit_status);
    // Where: the diskette transfer that failed last, when the screen's error
    // was the transfer's.
    if (error.text == notice_ && noticeFromError_ && lastFailure_) {
      error.drive = static_cast<char>('A' + lastFailure_->drive);
      error.cylinder = lastFailure_->cylinder;
      error.head = lastFailure_->head;
    }
    run.error = error;
  }
  return run;
}

}  // namespace mirrox::host
