#include "host/run/rescue_advice.h"

#include <cstdint>

#include "diskette/bios_disk.h"
#include "platform/runtime.h"

namespace mirrox::host {

void RescueAdvice::Heard(const journal::Event& event) {
  if (std::holds_alternative<journal::SourceRecognised>(event)) reading_ = true;
  if (std::holds_alternative<journal::SourceRead>(event) ||
      std::holds_alternative<journal::CycleBegins>(event)) {
    reading_ = false;
  }
}

std::string RescueAdvice::For(int code, const std::string& failure_message) const {
  if (code != platform::kExitFailed || rescue_ || !reading_ || told_) return "";
  // A status a rescue reads past, as the error names it with its side.
  constexpr uint16_t kLastStatus = 0xFF;
  for (uint16_t status = 1; status <= kLastStatus; ++status) {
    if (MediaDamage(status) &&
        failure_message.starts_with(DiskStatusText(status) + " (Cylinder: ")) {
      return "try --rescue to read past the damage";
    }
  }
  return "";
}

}  // namespace mirrox::host
