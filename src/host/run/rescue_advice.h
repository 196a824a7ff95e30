#pragma once
// Without --rescue the first track side of the source that cannot be read
// ends the run; where it ended at damage, the run says what reads past it.
// It follows the program's journal to know a read pass from the others.

#include <string>

#include "passes/journal.h"

namespace mirrox::host {

class RescueAdvice {
 public:
  explicit RescueAdvice(bool rescue) : rescue_(rescue) {}

  void Heard(const journal::Event& event);
  // The host told why a read failed (a source changed while it was read):
  // that is no damage of the diskette.
  void FailureTold() { told_ = told_ || reading_; }
  // The line for a run that ended with `code` and the program's failure
  // message (the error's text, as standard error repeats it); empty for none.
  std::string For(int code, const std::string& failure_message) const;

 private:
  bool rescue_;
  bool reading_ = false;  // between the source's recognition and the end of its read pass
  bool told_ = false;
};

}  // namespace mirrox::host
