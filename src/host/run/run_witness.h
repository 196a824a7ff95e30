#pragma once
// The host's witness of a run, for its report, picture and summary lines:
// it sees the diskette calls, the screen and the program's records at the
// moments the program names, and changes none of them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/program.h"
#include "host/report/run_record.h"
#include "host/run/operator.h"
#include "platform/bios.h"
#include "platform/console.h"

namespace mirrox::host {

class RunWitness : public platform::DisketteObserver, public platform::ScreenObserver {
 public:
  // Without `keep_bytes` it keeps only what became of each sector and copy,
  // for the summary lines: no image, no hashes.
  RunWitness(const Operator& drives, const platform::Console& screen, bool keep_bytes)
      : drives_(drives), screen_(screen), keepBytes_(keep_bytes) {}

  void Called(const platform::DisketteCall& call, const uint8_t* buffer) override;
  void Written(std::string_view text) override;
  void CellsChanged(int row, int first_column, int last_column) override;
  void Watch(const Context& ctx, Moment moment);
  // What the latest target in the drive was given did not reach storage.
  void Unsaved(uint8_t drive);

  // The record of the run once it has ended with `exit_status`; `reason` is
  // the host's own reason for the end (a signal, a copy not saved), if any.
  // The targets' files are hashed as they now lie on disk. The cycles are
  // handed over, not copied (a /M run keeps a record per copy): asked once.
  RunRecord Record(int exit_status, const std::string& reason);
  // The cycles so far, their targets not yet hashed.
  const std::vector<CycleRecord>& Cycles() const { return cycles_; }

 private:
  using Side = std::pair<uint8_t, uint8_t>;
  void Line(const std::string& line);
  void SourceRead(const Context& ctx);
  // Under --rescue: each damaged sector's outcome and kept bytes, and the list.
  void Rescued(const Context& ctx);
  // The sides whose reads failed take the outcome of their last status.
  void MarkFailedSides();
  // The media byte, serial and label, once the sectors that hold them are read.
  void Describe();
  DriveMedium MediumIn(uint8_t drive) const;
  size_t Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const;

  const Operator& drives_;
  const platform::Console& screen_;
  bool keepBytes_;
  std::vector<CycleRecord> cycles_;
  RecognisedFormat format_;
  uint16_t sectorBytes_ = 512;
  uint8_t sourceDrive_ = 0;
  uint8_t targetDrive_ = 0;
  bool reading_ = false;      // between recognition and the end of the readings
  bool targetPhase_ = false;  // after the source side, until the copy is done
  bool differencesBefore_ = false;
  std::vector<uint8_t> image_;    // the source as read
  std::vector<uint8_t> written_;  // what the current target was given
  std::map<Side, uint8_t> failedSides_;
  std::vector<uint16_t> attempts_;   // reads of each sector of the source
  std::vector<uint16_t> readingOf_;  // the reading that last gave its bytes, from 1
  uint16_t readings_ = 0;            // readings of the source in this cycle
  std::string readingPath_;          // the image the current reading is of
  std::optional<platform::DisketteCall> lastFailure_;
  std::string line_;
  std::string notice_;  // the screen's last word on a failure
  bool noticeFromError_ = false;
  bool refusal_ = false;  // the notice is a refused target's, not yet passed
};

}  // namespace mirrox::host
