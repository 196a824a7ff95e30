#include "host/run/run_witness.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "host/console/codepage.h"
#include "host/fat/views.h"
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

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

SectorState StateOfStatus(uint16_t status) {
  return status == platform::kStatusCrcError ? SectorState::kBadData : SectorState::kNotFound;
}

bool GaveBytes(uint16_t status) {
  return status == platform::kStatusOk || status == platform::kStatusCrcError;
}

// The file's hash, read a piece at a time: a run that keeps the image does
// not hold the file beside it too.
Result<std::string> FileSha256(const std::string& path) {
  Result<int> fd = OpenFile(path, O_RDONLY);
  if (!fd) return fd.Failed();
  constexpr size_t kPieceBytes = size_t{64} * 1024;
  std::vector<uint8_t> piece(kPieceBytes);
  Sha256 hash;
  std::optional<Failure> failure;
  off_t at = 0;
  for (bool more = true; more && !failure;) {
    const Result<size_t> read = ReadAt(*fd, piece, at);
    if (!read) {
      failure = read.Failed();
    } else if (at >= static_cast<off_t>(kMostFileBytes)) {
      failure = Failure{"larger than any diskette's file"};
    } else {
      hash.Update(std::span(piece).first(*read));
      at += static_cast<off_t>(*read);
      more = *read == piece.size();
    }
  }
  (void)CloseFile(*fd);
  if (failure) return *failure;
  return HexOf(hash.Finish());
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

// Sectors count from 1, cylinders and heads from 0. With 2 heads, 18 sectors and 512 bytes,
// cylinder 1, head 1, sector 3 is (1 * 2 + 1) * 18 + 3 - 1 = 56, so byte 28672. Sector 0 would
// fall before its track, so callers must rule it out.
size_t RunWitness::Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const {
  return ((size_t{cylinder} * format_.heads + head) * format_.sectorsPerTrack + sector - 1u) *
         sectorBytes_;
}

bool RunWitness::OnTheSource(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t count) const {
  return format_.sectorsPerTrack != 0 && cylinder < format_.tracks && head < format_.heads &&
         sector != 0 && sector + count - 1 <= format_.sectorsPerTrack;
}

DriveMedium RunWitness::MediumIn(uint8_t drive) const {
  const std::string path = drives_.InDrive(drive);
  return {DriveLetter(drive), path.empty() ? "none" : KindNameOf(path), path};
}

void RunWitness::Heard(const journal::Event& event) {
  std::visit(Overloaded{
                 [this](const journal::CycleBegins& e) { CycleBegins(e); },
                 [this](const journal::SourceRecognised& e) { SourceRecognised(e); },
                 [this](const journal::ReadingBegins& e) {
                   reading_number_ = e.reading;
                   readings_ = std::max(readings_, e.reading);
                   if (keepBytes_) {
                     std::vector<std::string>& paths = cycles_.back().readingPaths;
                     paths.resize(std::max<size_t>(paths.size(), e.reading));
                     paths[e.reading - 1u] = drives_.InDrive(e.drive);
                   }
                 },
                 [this](const journal::SideRead& e) { SideRead(e); },
                 [this](const journal::SectorRead& e) { SectorRead(e); },
                 [this](const journal::SourceRead& e) { SourceRead(e); },
                 [this](const journal::TargetChecked& e) { TargetChecked(e); },
                 [this](const journal::SideFormatted&) {
                   std::vector<TargetRecord>& targets = cycles_.back().targets;
                   if (!targets.empty()) targets.back().formatted = true;
                 },
                 [this](const journal::SideWritten& e) { SideWritten(e); },
                 [this](const journal::CopyDone& e) { CopyDone(e); },
                 [this](const journal::ProgramEnds& e) { ProgramEnds(e); },
             },
             event);
}

void RunWitness::CycleBegins(const journal::CycleBegins& e) {
  if (e.copiesMade == 0 || cycles_.empty()) cycles_.emplace_back();
  sourceDrive_ = e.source;
  targetDrive_ = e.target;
  if (!cycles_.back().format) cycles_.back().source = MediumIn(sourceDrive_);
  refusal_.clear();
}

void RunWitness::SourceRecognised(const journal::SourceRecognised& e) {
  const DiskGeometry& g = e.geometry;
  CycleRecord& cycle = cycles_.back();
  cycle.source = MediumIn(sourceDrive_);
  format_ = g;
  cycle.format = RecognisedFormat{g, 0};
  cycle.sectors.assign(g.totalSectors, SectorState::kNotRead);
  if (keepBytes_) image_.assign(g.capacityBytes, 0);
  attempts_.assign(g.totalSectors, 0);
  readingOf_.assign(g.totalSectors, 0);
  revolutionOf_.assign(g.totalSectors, 0);
  readings_ = reading_number_ = 0;
  failedSides_.clear();
  rescue_ = e.rescue;
  reading_ = true;
}

void RunWitness::SideRead(const journal::SideRead& e) {
  if (!reading_ || !OnTheSource(e.track, e.head, 1, format_.sectorsPerTrack)) return;
  const size_t first = Offset(e.track, e.head, 1) / sectorBytes_;
  for (size_t i = first; i < first + format_.sectorsPerTrack; ++i) {
    attempts_[i] = static_cast<uint16_t>(attempts_[i] + e.attempts);
    if (GaveBytes(e.status)) Gave(i, e.track, e.head);
  }
  if (e.status != platform::kStatusOk) {
    failedSides_[{e.track, e.head}] = e.status;
    return;
  }
  failedSides_.erase({e.track, e.head});
  if (keepBytes_) {
    std::copy(e.bytes.begin(), e.bytes.end(),
              image_.begin() + static_cast<long>(Offset(e.track, e.head, 1)));
  }
  std::fill_n(cycles_.back().sectors.begin() + static_cast<long>(first), format_.sectorsPerTrack,
              SectorState::kGood);
}

void RunWitness::Gave(size_t index, uint8_t cylinder, uint8_t head) {
  readingOf_[index] = reading_number_;
  // Only a rescue's records say which revolution it was.
  if (rescue_) {
    const auto sector = static_cast<uint8_t>(index % format_.sectorsPerTrack + 1);
    revolutionOf_[index] = drives_.RevolutionOf(sourceDrive_, cylinder, head, sector);
  }
}

void RunWitness::SectorRead(const journal::SectorRead& e) {
  if (!reading_ || !OnTheSource(e.track, e.head, e.sector, 1)) return;
  const size_t at = Offset(e.track, e.head, e.sector);
  const size_t index = at / sectorBytes_;
  ++attempts_[index];
  if (GaveBytes(e.status)) Gave(index, e.track, e.head);
  SectorState& state = cycles_.back().sectors[index];
  if (e.status != platform::kStatusOk) {
    // That sector's own outcome, until a read of it succeeds.
    if (state != SectorState::kGood) state = StateOfStatus(e.status);
    return;
  }
  failedSides_.erase({e.track, e.head});
  if (keepBytes_) std::copy(e.bytes.begin(), e.bytes.end(), image_.begin() + static_cast<long>(at));
  state = SectorState::kGood;
}

void RunWitness::MarkFailedSides() {
  CycleRecord& cycle = cycles_.back();
  for (const auto& [side, status] : failedSides_) {
    if (!rescue_) cycle.failedSides.push_back(side);
    const size_t first = Offset(side.first, side.second, 1) / sectorBytes_;
    for (size_t i = first; i < first + format_.sectorsPerTrack; ++i) {
      if (cycle.sectors[i] != SectorState::kGood) cycle.sectors[i] = StateOfStatus(status);
    }
  }
  failedSides_.clear();
}

void RunWitness::SourceRead(const journal::SourceRead& e) {
  reading_ = false;
  MarkFailedSides();
  if (e.rescue) Rescued(e);
  if (!keepBytes_) return;
  KeepReadingsOf(cycles_.back());
  cycles_.back().sha256 = Sha256Hex(image_);
  Describe();
}

void RunWitness::Describe() {
  CycleRecord& cycle = cycles_.back();
  // Without a good boot sector the fields below would be read from bytes that never came from the
  // diskette.
  if (image_.size() < 512 || cycle.sectors.empty() || cycle.sectors[0] != SectorState::kGood)
    return;
  cycle.format->mediaByte = image_[kMediaByteField];
  const bool extended = image_[kExtendedSignatureField] == kExtendedSignature;
  if (extended) {
    uint32_t serial = 0;
    // The serial is stored low byte first: 78 56 34 12 becomes 0x12345678, shown as 1234-5678.
    // That is nine characters and the ending null, which fill text exactly.
    for (size_t i = 0; i < 4; ++i) serial |= uint32_t{image_[kSerialField + i]} << (8 * i);
    char text[10];
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    cycle.serial = text;
  }
  platform::MemoryMedium medium =
      platform::MemoryMedium::FromImage(image_, format_.heads, format_.sectorsPerTrack);
  std::string name;
  // A label in the file system wins over the boot sector's. Its dot is taken out, so
  // "MY_BACKU.P01" reads "MY_BACKUP01".
  if (platform::ReadFatVolumeLabel(medium, name) == 0 && !name.empty()) {
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    cycle.label = Cp865ToUtf8(name);
  } else if (extended) {
    const std::string boot = Trimmed(
        std::string(image_.begin() + kBootLabelField, image_.begin() + kBootLabelField + 11));
    // "NO NAME" is what DOS writes for an unlabelled diskette, so it gives no label.
    if (boot != "NO NAME" && !boot.empty()) cycle.label = Cp865ToUtf8(boot);
  }
}

void RunWitness::Rescued(const journal::SourceRead& e) {
  CycleRecord& cycle = cycles_.back();
  std::vector<RescuedSector> list;
  const size_t per_cylinder = size_t{format_.heads} * format_.sectorsPerTrack;
  for (const DamagedSector& d : e.damage) {
    const SectorState state = d.outcome;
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
    if (state != SectorState::kNotFound) {
      sector.reading = readingOf_[d.index];
      sector.revolution = revolutionOf_[d.index];
    }
    list.push_back(sector);
  }
  cycle.rescue = std::move(list);
  cycle.readings = std::max<uint16_t>(readings_, e.readings);
}

void RunWitness::TargetChecked(const journal::TargetChecked& e) {
  std::vector<TargetRecord>& targets = cycles_.back().targets;
  // A target checked again after a key is the one already told of.
  const DriveMedium medium = MediumIn(e.drive);
  const bool again = !targets.empty() && !targets.back().written &&
                     targets.back().medium.path == medium.path &&
                     targets.back().medium.drive == medium.drive;
  if (again) targets.pop_back();
  if (!e.accepted) {
    const std::string line = e.status == platform::kStatusWriteProtected
                                 ? PromptLine(Prompt::kTargetProtected)
                                 : PromptLine(Prompt::kDriveNotReady, DriveLetter(e.drive));
    refusal_ = std::string(1, DriveLetter(e.drive)) + ": " +
               (medium.path.empty() ? "" : medium.path + ": ") + line;
    TargetRecord refused;
    refused.medium = medium;
    refused.state = TargetState::kRefused;
    refused.reason = Cp865ToUtf8(line);
    targets.push_back(refused);
    return;
  }
  refusal_.clear();
  // Room for as many targets as the drive's stack holds, taken once: a /M
  // run's records grown by doubling would hold up to twice their size.
  const auto& stacks = drives_.Drives();
  if (const auto stack = stacks.find(e.drive); targets.empty() && stack != stacks.end()) {
    targets.reserve(stack->second.images.size());
  }
  TargetRecord target;
  target.medium = medium;
  targets.push_back(target);
  if (keepBytes_) {
    writtenHash_.emplace();
    writtenBytes_ = 0;
  }
}

// The write pass gives the sides in their order, so what the target was given
// is hashed as it goes, not held; a side out of that order leaves it unknown.
void RunWitness::SideWritten(const journal::SideWritten& e) {
  if (!writtenHash_ || !OnTheSource(e.track, e.head, 1, format_.sectorsPerTrack)) return;
  if (Offset(e.track, e.head, 1) != writtenBytes_) {
    writtenHash_.reset();
    return;
  }
  writtenHash_->Update(e.bytes);
  writtenBytes_ += e.bytes.size();
}

void RunWitness::CopyDone(const journal::CopyDone& e) {
  std::vector<TargetRecord>& targets = cycles_.back().targets;
  if (targets.empty()) return;
  TargetRecord& t = targets.back();
  t.written = true;
  t.verified = e.verified;
  t.compared = e.compared;
  t.differences = e.differences;
  if (writtenHash_ && writtenBytes_ == format_.capacityBytes) {
    t.imageSha256 = HexOf(writtenHash_->Finish());
  }
  writtenHash_.reset();
  t.figures = {e.fetched.fetchedFromMemory,
               e.fetched.fetchedFromEms,
               e.fetched.fetchedFromFile,
               e.trackBytes,
               e.readSeconds,
               e.writeSeconds};
}

void RunWitness::ProgramEnds(const journal::ProgramEnds& e) {
  if (reading_) {
    MarkFailedSides();
    Describe();
    if (keepBytes_) KeepReadingsOf(cycles_.back());
  }
  if (!cycles_.empty() && !cycles_.back().format) cycles_.back().source = MediumIn(sourceDrive_);
  reading_ = false;
  end_ = e;
}

void RunWitness::Unsaved(uint8_t drive) {
  for (auto cycle = cycles_.rbegin(); cycle != cycles_.rend(); ++cycle) {
    for (auto target = cycle->targets.rbegin(); target != cycle->targets.rend(); ++target) {
      if (target->medium.drive == DriveLetter(drive)) {
        target->unsaved = true;
        return;
      }
    }
  }
}

std::string RunWitness::FailureMessage() const {
  if (!end_) return "";
  switch (end_->cause) {
    case journal::EndCause::kError:
    case journal::EndCause::kSyntaxError:
      return end_->message;
    case journal::EndCause::kEscape:
      return refusal_;
    case journal::EndCause::kDeclined:
      return end_->differencesFound ? PromptLine(Prompt::kCompareErrors) : "";
    case journal::EndCause::kInternal:
      break;
  }
  return "";
}

std::string RunWitness::Notice() const {
  if (!end_) return "";
  switch (end_->cause) {
    case journal::EndCause::kError:
      return Cp865ToUtf8(end_->message);
    case journal::EndCause::kSyntaxError:
      return end_->message.empty() ? ""
                                   : Cp865ToUtf8(PromptLine(Prompt::kSyntaxError) + end_->message);
    case journal::EndCause::kEscape:
      return refusal_.empty() ? "quit after Escape" : Cp865ToUtf8(refusal_);
    case journal::EndCause::kDeclined:
    case journal::EndCause::kInternal:
      break;
  }
  return Cp865ToUtf8(FailureMessage());
}

void RunWitness::KeepReadingsOf(CycleRecord& cycle) {
  cycle.readingOf = readingOf_;
  if (const auto map = notTried_.find(cycle.source.path); map != notTried_.end()) {
    cycle.notTried = map->second;
  }
  cycle.files.emplace(fat::ReadFiles({image_, cycle.sectors, codePage}));
  // The files a rescue's damage hits, named as the damage is known.
  if (cycle.rescue && *cycle.files && tellDamagedFile) {
    for (const std::string& line : fat::DamageLines(**cycle.files)) tellDamagedFile(line);
  }
}

void RunWitness::AddUntouched() {
  if (cycles_.empty() || targetDrive_ == sourceDrive_) return;
  std::vector<TargetRecord>& targets = cycles_.back().targets;
  for (const auto& [drive, path] : drives_.Unused()) {
    if (drive != targetDrive_) continue;
    TargetRecord target;
    target.medium = {DriveLetter(drive), KindNameOf(path), path};
    target.state = TargetState::kUntouched;
    target.reason = "never put in the drive: the run did not need it";
    targets.push_back(std::move(target));
  }
}

RunRecord RunWitness::Record(int exit_status, const std::string& reason) {
  RunRecord run;
  run.exitStatus = exit_status;
  const std::string notice = Notice();
  const std::string why = !reason.empty() ? reason
                          : !notice.empty()
                              ? notice
                              : "ended with exit status " + std::to_string(exit_status);
  AddUntouched();
  for (CycleRecord& cycle : cycles_) {
    for (TargetRecord& t : cycle.targets) {
      if (t.state == TargetState::kRefused || t.state == TargetState::kUntouched) continue;
      const bool file = KindOf(t.medium.path).device == DeviceKind::kNone;
      const bool exists = file && Exists(t.medium.path);
      if (t.written && !t.unsaved) {
        t.state = TargetState::kComplete;
        // What a complete target holds is hashed; a part of a copy is no one's to trust.
        if (file && exists && keepBytes_) {
          if (Result<std::string> hash = FileSha256(t.medium.path)) t.sha256 = std::move(*hash);
        }
        continue;
      }
      t.state = file && !exists ? TargetState::kRemoved : TargetState::kIncomplete;
      t.imageSha256.reset();
      t.reason = t.unsaved && !reason.empty() ? reason : why;
    }
  }
  run.cycles = std::move(cycles_);
  cycles_.clear();
  if (exit_status != 0) {
    RunError error;
    error.text = why;
    // Where: the diskette transfer that failed last, when the program's
    // error was the transfer's.
    if (end_ && error.text == notice && end_->cause == journal::EndCause::kError && end_->where) {
      error.drive = DriveLetter(end_->where->drive);
      error.cylinder = end_->where->cylinder;
      error.head = end_->where->head;
    }
    run.error = error;
  }
  return run;
}

}  // namespace mirrox::host
