#pragma once
// The operator at the drives: puts the next image of a drive's stack in when
// the screen asks for a diskette there, and with --batch answers the prompts.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/media.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace mirrox::host {

// A drive the operator looks after: its diskettes, and how they go in.
struct OperatedDrive {
  std::vector<std::string> images;  // in the order they go in
  OperatorPolicy policy = OperatorPolicy::kImageStack;
};

class Operator : public platform::ScreenObserver, public platform::KeySource {
 public:
  using MediumFactory =
      std::function<std::unique_ptr<platform::Medium>(const std::string& path, Diagnostics)>;

  // `keys` types for the operator when not in batch mode; a medium's failures
  // go to `diagnostics`, named by their drive.
  Operator(platform::Bios& bios, std::map<uint8_t, OperatedDrive> drives, MediumFactory factory,
           bool batch, platform::KeySource* keys, Diagnostics diagnostics = {});

  void Written(std::string_view text) override;
  std::optional<platform::KeyWord> Poll() override;
  std::optional<platform::KeyWord> Wait() override;

 private:
  void Line(const std::string& line);
  // The next image of the drive's stack goes in; the drive is empty when none is left.
  bool NextImage(uint8_t drive);
  size_t Left(uint8_t drive) const;
  platform::KeyWord AnswerCopyAnother();

  platform::Bios& bios_;
  std::map<uint8_t, OperatedDrive> drives_;
  std::map<uint8_t, size_t> used_;
  MediumFactory factory_;
  Diagnostics diagnostics_;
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
};

}  // namespace mirrox::host
