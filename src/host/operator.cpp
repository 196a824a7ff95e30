/*
 * Reads the program's screen output as its cue and acts as the person at the drives. Written cuts
 * the text into lines, Line recognises the prompts and errors, and Asked either inserts a medium
 * or, for a real drive in batch mode, may note that a change is owed. Wait then answers from what
 * was last on the screen, first making the changes still due. The text of a prompt must therefore
 * arrive before the key is asked for.
 */
#include "host/operator.h"

#include <cstdint>

namespace mirrox::host {

namespace {
constexpr platform::KeyWord kSpace = ' ';
constexpr platform::KeyWord kEscape = 0x011B;
constexpr platform::KeyWord kYes = 'Y';
constexpr platform::KeyWord kNo = 'N';
const std::string kInsertSource = "Insert SOURCE diskette in drive ";
const std::string kInsertTarget = "Insert TARGET diskette in drive ";
const std::string kPressAnyKey = "Press any key when ready . . .";
// Compared with the line still being written, so the trailing space is part of the match.
const std::string kCopyAnother = "Copy another diskette (Y/N)? ";

// The drive of "...drive X:" at the end of a line, if it names one.
std::optional<uint8_t> DriveAtEnd(const std::string& line, const std::string& prefix) {
  // Exactly a letter and a colon may follow the prefix; "Insert SOURCE diskette in drive B:" gives
  // drive 1.
  if (line.size() != prefix.size() + 2 || line.compare(0, prefix.size(), prefix) != 0 ||
      line.back() != ':') {
    return std::nullopt;
  }
  const char letter = line[prefix.size()];
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return static_cast<uint8_t>(letter - 'A');
}
}  // namespace

Operator::Operator(platform::Bios& bios, std::map<uint8_t, std::vector<std::string>> stacks,
                   MediumFactory factory, bool batch, platform::KeySource* keys,
                   std::map<uint8_t, DiskChanges*> devices)
    : bios_(bios),
      stacks_(std::move(stacks)),
      factory_(std::move(factory)),
      batch_(batch),
      keys_(keys),
      devices_(std::move(devices)) {}

// A CR is held until the next character shows what it means, even if that comes in a later call.
// CR LF and a bare LF both end the line.
void Operator::Written(std::string_view text) {
  for (char c : text) {
    if (carriage_return_) {
      carriage_return_ = false;
      if (c == '\n') {
        Line(line_);
        line_.clear();
        continue;
      }
      line_.clear();  // a lone CR: the line is written again
    }
    if (c == '\r') {
      carriage_return_ = true;
    } else if (c == '\n') {
      Line(line_);
      line_.clear();
    } else {
      line_.push_back(c);
    }
  }
}

void Operator::Line(const std::string& line) {
  last_line_ = line;
  if (auto drive = DriveAtEnd(line, kInsertSource)) {
    Asked(*drive);
  } else if (auto target = DriveAtEnd(line, kInsertTarget)) {
    target_drive_ = target;
    Asked(*target);
  } else if (line == "Target diskette is write-protected") {
    // This message names no drive, so the drive of the latest target prompt is meant.
    change_target_ = target_drive_;
  } else if (line.size() == 18 && line.rfind("Drive ", 0) == 0 && line.substr(7) == ": not ready") {
    // "Drive B: not ready" has 18 characters with the letter at index 6, which gives drive 1.
    change_target_ = static_cast<uint8_t>(line[6] - 'A');
  } else if (line.rfind("Copy no. ", 0) == 0) {
    multi_copy_ = true;
  }
}

void Operator::Asked(uint8_t drive) {
  ++asked_[drive];
  if (devices_.count(drive)) {
    DeviceAsked(drive);
  } else {
    NextImage(drive);
  }
}

void Operator::DeviceAsked(uint8_t drive) {
  if (batch_ && taken_.count(drive)) {
    // The wait for the person is put off until the key prompt, so it does not happen in the middle
    // of screen output.
    owed_.insert(drive);
    return;
  }
  NextImage(drive);
  if (batch_) {
    taken_.insert(drive);
    devices_[drive]->Taken(drive);
  }
}

// The drive is emptied first, so that nothing holds it (or locks its door)
// while the person changes the diskette.
void Operator::AwaitChanges() {
  for (uint8_t drive : owed_) {
    bios_.Eject(drive);
    devices_[drive]->AwaitChange(drive);
    NextImage(drive);
    devices_[drive]->Taken(drive);
  }
  owed_.clear();
}

bool Operator::NextImage(uint8_t drive) {
  auto stack = stacks_.find(drive);
  if (stack == stacks_.end()) return false;
  if (devices_.count(drive)) {
    // A device's path is opened afresh and not used up, so the new medium belongs to the diskette
    // now there.
    bios_.Insert(drive, factory_(stack->second.front()));
    return true;
  }
  size_t& used = used_[drive];
  // With two images the third request finds used at 2, empties the drive and answers false.
  if (used >= stack->second.size()) {
    bios_.Eject(drive);
    return false;
  }
  bios_.Insert(drive, factory_(stack->second[used++]));
  return true;
}

size_t Operator::Left(uint8_t drive) const {
  if (devices_.count(drive)) return SIZE_MAX;
  auto stack = stacks_.find(drive);
  if (stack == stacks_.end()) return 0;
  auto used = used_.find(drive);
  // NextImage stops counting at the stack's size, so this cannot go below zero.
  return stack->second.size() - (used == used_.end() ? 0 : used->second);
}

std::optional<platform::KeyWord> Operator::Poll() {
  return batch_ || !keys_ ? std::nullopt : keys_->Poll();
}

// Says yes if what the last cycle used can be had again. After one prompt for A and two for B, one
// image must be left for A and two for B. A cycle that asked for nothing gets no, which keeps a
// batch run from repeating without end.
platform::KeyWord Operator::AnswerCopyAnother() {
  // A multi-copy cycle after the first asks for the target alone.
  std::map<uint8_t, size_t> needed = asked_;
  if (multi_copy_ && target_drive_) needed = {{*target_drive_, 1}};
  asked_.clear();
  for (const auto& [drive, count] : needed) {
    if (Left(drive) < count) return kNo;
  }
  return needed.empty() ? kNo : kYes;
}

std::optional<platform::KeyWord> Operator::Wait() {
  if (!batch_) {
    // The person may change any real drive's diskette before the key.
    if (last_line_ == kPressAnyKey) {
      for (const auto& [drive, changes] : devices_) NextImage(drive);
    }
    return keys_ ? keys_->Wait() : std::nullopt;
  }
  // Escape was the previous answer, and the question that follows it is confirmed whatever its
  // text.
  if (quitting_) {
    quitting_ = false;
    return kYes;
  }
  // This prompt has no line end, so it is still in line_ and not yet in last_line_.
  if (line_ == kCopyAnother) return AnswerCopyAnother();
  if (last_line_ != kPressAnyKey) return std::nullopt;
  // A refused diskette in a real drive becomes an owed change, for AwaitChanges to settle. What
  // remains after that is a refused image, replaced from its stack or, with none left, answered
  // with Escape.
  if (change_target_ && devices_.count(*change_target_)) {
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
