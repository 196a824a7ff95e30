#include "host/run/operator.h"

#include <cstdint>

#include "shared/records.h"
#include "shared/screen_texts.h"

namespace mirrox::host {

namespace {
constexpr platform::KeyWord kSpace = ' ';
constexpr platform::KeyWord kEscape = 0x011B;
constexpr platform::KeyWord kYes = 'Y';
constexpr platform::KeyWord kNo = 'N';
}  // namespace

Operator::Operator(platform::Bios& bios, std::map<uint8_t, OperatedDrive> drives,
                   MediumFactory factory, bool batch, platform::KeySource* keys,
                   DriveDiagnostics diagnostics)
    : bios_(bios),
      drives_(std::move(drives)),
      factory_(std::move(factory)),
      diagnostics_(std::move(diagnostics)),
      batch_(batch),
      keys_(keys) {}

void Operator::Written(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (carriage_return_) {
      carriage_return_ = false;
      if (text[i] == '\n') {
        Line(line_);
        line_.clear();
        ++i;
        continue;
      }
      line_.clear();  // a lone CR: the line is written again
    }
    // The text up to the next line end goes on the line as it is.
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    line_.append(text.substr(i, end - i));
    if (end == text.size()) break;
    if (text[end] == '\r') {
      carriage_return_ = true;
    } else {
      Line(line_);
      line_.clear();
    }
    i = end + 1;
  }
}

void Operator::Line(const std::string& line) {
  last_line_ = line;
  const std::optional<RecognisedPrompt> prompt = RecognisePrompt(line);
  if (!prompt) return;
  switch (prompt->prompt) {
    case Prompt::kInsertSource:
      if (!SourceRefused(*prompt->drive)) Asked(*prompt->drive);
      break;
    case Prompt::kInsertTarget:
      target_drive_ = prompt->drive;
      Asked(*prompt->drive);
      break;
    case Prompt::kTargetProtected:
      change_target_ = target_drive_;
      break;
    case Prompt::kDriveNotReady:
      change_target_ = prompt->drive;
      break;
    case Prompt::kCopyMade:
      multi_copy_ = true;
      break;
    case Prompt::kInsertReading:
      reading_given_ = AnotherReading(*prompt->drive);
      break;
    case Prompt::kError:
    case Prompt::kSyntaxError:
    case Prompt::kCompareErrors:
    case Prompt::kQuitAfterEscape:
    case Prompt::kPressAnyKey:
    case Prompt::kCopyAnother:
    case Prompt::kReadingKey:
      break;
  }
}

bool Operator::SourceRefused(uint8_t drive) {
  auto it = drives_.find(drive);
  if (!sourceRefused || it == drives_.end() || it->second.policy != OperatorPolicy::kImageStack) {
    return false;
  }
  const size_t next = used_[drive];
  return next < it->second.images.size() && sourceRefused(drive, it->second.images[next]);
}

bool Operator::RealDrive(uint8_t drive) const {
  auto it = drives_.find(drive);
  return it != drives_.end() && it->second.policy == OperatorPolicy::kPersonSwaps;
}

void Operator::Asked(uint8_t drive) {
  ++asked_[drive];
  if (!RealDrive(drive)) {
    NextImage(drive);
    return;
  }
  DiskChanges* changes = drives_[drive].changes;
  if (batch_ && changes && taken_.count(drive)) {
    owed_.insert(drive);
    return;
  }
  NextImage(drive);
  if (batch_ && changes) {
    taken_.insert(drive);
    changes->Taken(drive);
  }
}

// The drive is emptied first, so that nothing holds it (or locks its door)
// while the person changes the diskette.
void Operator::AwaitChanges() {
  for (uint8_t drive : owed_) {
    DiskChanges* changes = drives_[drive].changes;
    bios_.Eject(drive);
    if (changes) changes->AwaitChange(drive);
    NextImage(drive);
    if (changes) changes->Taken(drive);
  }
  owed_.clear();
}

bool Operator::NextImage(uint8_t drive) {
  auto it = drives_.find(drive);
  if (it == drives_.end()) return false;
  OperatedDrive& operated = it->second;
  // A real drive's one device never runs out: it holds what is put in.
  const bool stack = operated.policy == OperatorPolicy::kImageStack;
  const size_t next = stack ? used_[drive] : 0;
  if (next >= operated.images.size()) {
    bios_.Eject(drive);
    in_drive_.erase(drive);
    return false;
  }
  if (!stack) {
    Mount(drive, operated.images[next], operated.type);
    return true;
  }
  // An image of a stack goes in once: its name moves to the drive, so that a
  // /M run of a thousand targets does not hold the names of those done.
  ++used_[drive];
  Mount(drive, std::move(operated.images[next]), operated.type);
  return true;
}

void Operator::Mount(uint8_t drive, std::string path, uint8_t type) {
  Diagnostics named = [this, drive](const std::string& line, bool unsaved) {
    if (diagnostics_)
      diagnostics_(drive, std::string(1, DriveLetter(drive)) + ": " + line, unsaved);
  };
  HostErrorEnd host_error = [this, drive](const std::string& line) {
    if (onHostError) onHostError(std::string(1, DriveLetter(drive)) + ": " + line);
  };
  bios_.Insert(drive,
               factory_(path, {std::move(named), type, std::move(host_error), rescue_, drive}));
  in_drive_[drive] = std::move(path);
}

bool Operator::AnotherReading(uint8_t drive) {
  auto it = drives_.find(drive);
  if (it == drives_.end()) return false;
  const OperatedDrive& operated = it->second;
  size_t& used = readings_used_[drive];
  if (const auto readings = readings_.find(drive);
      readings != readings_.end() && used < readings->second.size()) {
    Mount(drive, readings->second[used++], operated.type);
    return true;
  }
  // A stack's next image could be the target of a one-drive copy: it is a
  // reading only while the target is known to be in another drive.
  const bool target_elsewhere = target_drive_ && *target_drive_ != drive;
  return !RealDrive(drive) && target_elsewhere && Left(drive) > 0 && NextImage(drive);
}

std::string Operator::InDrive(uint8_t drive) const {
  auto it = in_drive_.find(drive);
  return it == in_drive_.end() ? "" : it->second;
}

uint16_t Operator::RevolutionOf(uint8_t drive, uint8_t cylinder, uint8_t head,
                                uint8_t sector) const {
  const platform::Medium* medium = bios_.MediumIn(drive);
  return medium ? medium->RevolutionOf(cylinder, head, sector) : 0;
}

size_t Operator::Left(uint8_t drive) const {
  if (RealDrive(drive)) return SIZE_MAX;
  auto it = drives_.find(drive);
  if (it == drives_.end()) return 0;
  auto used = used_.find(drive);
  return it->second.images.size() - (used == used_.end() ? 0 : used->second);
}

std::vector<std::pair<uint8_t, std::string>> Operator::Unused() const {
  std::vector<std::pair<uint8_t, std::string>> unused;
  for (const auto& [drive, operated] : drives_) {
    if (operated.policy != OperatorPolicy::kImageStack) continue;
    auto used = used_.find(drive);
    for (size_t i = used == used_.end() ? 0 : used->second; i < operated.images.size(); ++i) {
      unused.emplace_back(drive, operated.images[i]);
    }
  }
  return unused;
}

std::optional<platform::KeyWord> Operator::Poll() {
  return batch_ || !keys_ ? std::nullopt : keys_->Poll();
}

platform::KeyWord Operator::AnswerCopyAnother() {
  // A multi-copy cycle after the first asks for the target alone.
  std::map<uint8_t, size_t> needed = asked_;
  if (multi_copy_ && target_drive_) needed = {{*target_drive_, 1}};
  asked_.clear();
  ++cycles_;
  for (const auto& [drive, count] : needed) {
    if (Left(drive) < count) return kNo;
    // A real drive never runs out: the run makes the cycles it was asked for.
    if (RealDrive(drive) && realDriveCycles != 0 && cycles_ >= realDriveCycles) return kNo;
  }
  return needed.empty() ? kNo : kYes;
}

std::optional<platform::KeyWord> Operator::Wait() {
  const bool at_reading_key = last_line_ == PromptLine(Prompt::kReadingKey);
  const bool at_press_any_key =
      last_line_ == PromptLine(Prompt::kPressAnyKey) || (at_reading_key && !batch_);
  if (!batch_) {
    // The person may change any real drive's diskette before the key.
    if (at_press_any_key) {
      for (const auto& [drive, operated] : drives_) {
        if (operated.policy == OperatorPolicy::kPersonSwaps) NextImage(drive);
      }
    }
    return keys_ ? keys_->Wait() : std::nullopt;
  }
  if (quitting_) {
    quitting_ = false;
    return kYes;
  }
  if (line_ == PromptLine(Prompt::kCopyAnother)) return AnswerCopyAnother();
  // In a batch run only the readings the command line gave are taken.
  if (at_reading_key) return reading_given_ ? kSpace : kNo;
  if (!at_press_any_key) return std::nullopt;
  if (change_target_ && RealDrive(*change_target_)) {
    owed_.insert(*change_target_);
    change_target_.reset();
  }
  AwaitChanges();
  if (change_target_) {
    const uint8_t drive = *change_target_;
    change_target_.reset();
    if (!NextImage(drive)) {
      quitting_ = true;
      return kEscape;
    }
  }
  return kSpace;
}

}  // namespace mirrox::host
