#pragma once
// The host's witness of a run, for its report, picture, summary and
// standard-error lines: it hears the program's journal and keeps what became
// of each sector and target, and how the run ended. It changes nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/files/hashes.h"
#include "host/report/run_record.h"
#include "host/run/operator.h"
#include "passes/journal.h"

namespace mirrox::host {

class RunWitness {
 public:
  // Without `keep_bytes` it keeps only what became of each sector and copy,
  // for the summary lines: no image, no hashes, no files.
  RunWitness(const Operator& drives, bool keep_bytes) : drives_(drives), keepBytes_(keep_bytes) {}

  // The code page of the names on the diskettes.
  fat::CodePage codePage = fat::CodePage::k437;
  // Hears, after a rescue that left damage, a line per file it hits.
  std::function<void(const std::string& line)> tellDamagedFile;

  void Heard(const journal::Event& event);
  // What the latest target in the drive was given did not reach storage.
  void Unsaved(uint8_t drive);
  // The sectors of the image at `path` that its source map says were never tried.
  void NotTried(const std::string& path, std::set<uint32_t> sectors) {
    notTried_[path] = std::move(sectors);
  }

  // The record of the run once it has ended with `exit_status`; `reason` is
  // the host's own reason for the end (a signal, a copy not saved), if any.
  // The targets' files are hashed as they now lie on disk. The cycles are
  // handed over, not copied (a /M run keeps a record per copy): asked once.
  RunRecord Record(int exit_status, const std::string& reason);
  // The cycles so far, their targets not yet hashed.
  const std::vector<CycleRecord>& Cycles() const { return cycles_; }
  // Why the program failed, in its own words: its error's message, the
  // compare's differences, or the refused target the run was abandoned at;
  // empty while it has not failed so (an Escape says nothing).
  std::string FailureMessage() const;

 private:
  using Side = std::pair<uint8_t, uint8_t>;
  void CycleBegins(const journal::CycleBegins& e);
  void SourceRecognised(const journal::SourceRecognised& e);
  void SideRead(const journal::SideRead& e);
  void SectorRead(const journal::SectorRead& e);
  // The sector's bytes came from the reading now in the source drive.
  void Gave(size_t index, uint8_t cylinder, uint8_t head);
  void SourceRead(const journal::SourceRead& e);
  void TargetChecked(const journal::TargetChecked& e);
  void SideWritten(const journal::SideWritten& e);
  void CopyDone(const journal::CopyDone& e);
  void ProgramEnds(const journal::ProgramEnds& e);
  // Under --rescue: each damaged sector's outcome and kept bytes, and the list.
  void Rescued(const journal::SourceRead& e);
  // The sides whose reads failed take the outcome of their last status.
  void MarkFailedSides();
  // The media byte, serial and label, once the sectors that hold them are read.
  void Describe();
  DriveMedium MediumIn(uint8_t drive) const;
  size_t Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const;
  bool OnTheSource(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t count) const;
  // The notice the record gives the program's end.
  std::string Notice() const;
  // The target drive's images the run never put in, as targets untouched.
  void AddUntouched();
  // What the picture needs of the readings: which gave each sector, the
  // sectors a source map says were never tried; and the files as read.
  void KeepReadingsOf(CycleRecord& cycle);

  const Operator& drives_;
  bool keepBytes_;
  std::vector<CycleRecord> cycles_;
  DiskGeometry format_;
  uint16_t sectorBytes_ = 512;
  uint8_t sourceDrive_ = 0;
  uint8_t targetDrive_ = 0;
  bool reading_ = false;        // between recognition and the end of the readings
  std::vector<uint8_t> image_;  // the source as read
  // What the current target was given, hashed as it is given.
  std::optional<Sha256> writtenHash_;
  size_t writtenBytes_ = 0;
  std::map<Side, uint16_t> failedSides_;
  std::vector<uint16_t> attempts_;      // reads of each sector of the source
  std::vector<uint16_t> readingOf_;     // the reading that last gave its bytes, from 1
  std::vector<uint16_t> revolutionOf_;  // the revolution of its flux that gave them
  uint16_t reading_number_ = 0;         // of the reads being made
  uint16_t readings_ = 0;               // readings of the source in this cycle
  // The target refused last and why, until the run goes on past it.
  std::string refusal_;
  std::optional<journal::ProgramEnds> end_;
  bool rescue_ = false;  // the source is read past its damage
  std::map<std::string, std::set<uint32_t>> notTried_;
};

}  // namespace mirrox::host
