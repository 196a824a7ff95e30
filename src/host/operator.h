#pragma once
// The operator at the drives: puts the next image of a drive's stack in when
// the screen asks for a diskette there, and with --batch answers the prompts.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

class Operator : public platform::ScreenObserver, public platform::KeySource {
 public:
  using MediumFactory = std::function<std::unique_ptr<platform::Medium>(const std::string& path)>;

  // `keys` types for the operator when not in batch mode. A drive in
  // `devices` is a real drive: its stack is the one device, which never runs
  // out, and its diskettes change through `DiskChanges`.
  Operator(platform::Bios& bios, std::map<uint8_t, std::vector<std::string>> stacks,
           MediumFactory factory, bool batch, platform::KeySource* keys,
           std::map<uint8_t, DiskChanges*> devices = {});

  void Written(std::string_view text) override;
  std::optional<platform::KeyWord> Poll() override;
  std::optional<platform::KeyWord> Wait() override;

 private:
  void Line(const std::string& line);
  // The next image of the drive's stack goes in; the drive is empty when none is left.
  bool NextImage(uint8_t drive);
  size_t Left(uint8_t drive) const;
  platform::KeyWord AnswerCopyAnother();
  void Asked(uint8_t drive);
  // An insert prompt for a real drive: the first takes the diskette there,
  // later ones in batch mode want another.
  void DeviceAsked(uint8_t drive);
  void AwaitChanges();

  platform::Bios& bios_;
  std::map<uint8_t, std::vector<std::string>> stacks_;
  std::map<uint8_t, size_t> used_;
  MediumFactory factory_;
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
  bool quitting_ = false;
  std::map<uint8_t, DiskChanges*> devices_;
  std::set<uint8_t> taken_;  // real drives whose diskette the program went on with
  std::set<uint8_t> owed_;   // real drives that need another diskette before the key
};

}  // namespace mirrox::host
