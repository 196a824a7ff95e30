#pragma once
// The operator at the drives: puts the next diskette in when the screen asks
// for one there, as the drive's kind has it (the next image of a stack, or
// the one a person puts into a real drive), and with --batch answers the
// prompts.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/media/media.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace mirrox::host {

// The person at a real drive in a batch run: the diskette in the drive is
// whatever they put in, so another one arrives as a disk change.
class DiskChanges {
 public:
  virtual ~DiskChanges() = default;
  // The diskette now in the drive is the one the program goes on with.
  virtual void Taken(uint8_t drive) = 0;
  // Returns once another diskette is in the drive.
  virtual void AwaitChange(uint8_t drive) = 0;
};

// A drive the operator looks after: its diskettes, and how they go in.
struct OperatedDrive {
  std::vector<std::string> images;  // in the order they go in; a real drive's one device
  OperatorPolicy policy = OperatorPolicy::kImageStack;
  uint8_t type = platform::k1440;
  DiskChanges* changes = nullptr;  // for a real drive in a batch run
};

class Operator : public platform::ScreenObserver, public platform::KeySource {
 public:
  using MediumFactory = std::function<std::unique_ptr<platform::Medium>(
      const std::string& path, const MediumSetting& setting)>;

  // A medium's failure, with the drive it is in; the line names the drive.
  using DriveDiagnostics =
      std::function<void(uint8_t drive, const std::string& line, bool unsaved)>;

  // `keys` types for the operator when not in batch mode; a medium's failures
  // go to `diagnostics`.
  Operator(platform::Bios& bios, std::map<uint8_t, OperatedDrive> drives, MediumFactory factory,
           bool batch, platform::KeySource* keys, DriveDiagnostics diagnostics = {});

  // Under --rescue, further readings of a source by drive, given apart from
  // the stacks so that none is taken for a target; each goes in when asked for.
  void SetRescue(bool rescue, std::map<uint8_t, std::vector<std::string>> readings) {
    rescue_ = rescue;
    readings_ = std::move(readings);
  }
  // Hears, named by its drive, that a medium's file is held by another program.
  HostErrorEnd onHostError;

  void Written(std::string_view text) override;
  std::optional<platform::KeyWord> Poll() override;
  std::optional<platform::KeyWord> Wait() override;
  // The path of the diskette the operator last put into the drive; empty when none.
  std::string InDrive(uint8_t drive) const;
  // Which revolution of its flux gave the sector of the diskette in the drive
  // at its last read; 0 where it was not read from flux.
  uint16_t RevolutionOf(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector) const;
  // The drives as the operator was given them (a /M stack's names held once);
  // the names of a stack's images that went in have moved to the drive.
  const std::map<uint8_t, OperatedDrive>& Drives() const { return drives_; }

  // Asked at a SOURCE prompt of the next image of a stack before it goes in:
  // true when it cannot be a source (a missing file is a typo, never a blank
  // diskette meant), and then it stays out.
  std::function<bool(uint8_t drive, const std::string& path)> sourceRefused;

  // Copy cycles a batch run makes where a real drive takes part; 0: until ended.
  uint32_t realDriveCycles = 1;
  // The cycles that reached "Copy another diskette (Y/N)?".
  uint32_t Cycles() const { return cycles_; }

  // The images of the stacks that never went in, with their drives.
  std::vector<std::pair<uint8_t, std::string>> Unused() const;

 private:
  void Line(const std::string& line);
  bool RealDrive(uint8_t drive) const;
  // An insert prompt for the drive: the next image of a stack. At a real drive
  // the first takes the diskette there; later ones in a batch run want another.
  void Asked(uint8_t drive);
  // Whether the next image of a stack, to go in as a source, is refused.
  bool SourceRefused(uint8_t drive);
  // The next diskette goes in; a stack's drive is empty when none is left.
  bool NextImage(uint8_t drive);
  void Mount(uint8_t drive, std::string path, uint8_t type);
  // Another reading of the source is asked for in the drive: the next of its
  // readings, or the next image of its stack where the target is in another
  // drive. Gives whether one went in.
  bool AnotherReading(uint8_t drive);
  size_t Left(uint8_t drive) const;

  platform::KeyWord AnswerCopyAnother();
  // The real drives that want another diskette get it before the key.
  void AwaitChanges();

  platform::Bios& bios_;
  std::map<uint8_t, OperatedDrive> drives_;
  std::map<uint8_t, size_t> used_;
  std::map<uint8_t, std::vector<std::string>> readings_;
  std::map<uint8_t, size_t> readings_used_;
  bool reading_given_ = false;
  bool rescue_ = false;
  std::map<uint8_t, std::string> in_drive_;
  MediumFactory factory_;
  DriveDiagnostics diagnostics_;
  bool batch_;
  platform::KeySource* keys_;
  std::string line_;
  bool carriage_return_ = false;
  std::string last_line_;
  // What the current cycle asked for, to judge whether another can be made.
  std::map<uint8_t, size_t> asked_;
  std::optional<uint8_t> target_drive_;
  bool multi_copy_ = false;
  std::optional<uint8_t> change_target_;  // a refused target waits for the next image
  uint32_t cycles_ = 0;
  bool quitting_ = false;
  std::set<uint8_t> taken_;  // real drives whose diskette the program went on with
  std::set<uint8_t> owed_;   // real drives that need another diskette before the key
};

}  // namespace mirrox::host
