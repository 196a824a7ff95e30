#include "host/console/host_tone.h"

#include "host/base/host_clock.h"

namespace mirrox::host {

HostTone::HostTone(SpeakerFinder find_speaker) : find_speaker_(std::move(find_speaker)) {}

void HostTone::Sound(uint16_t frequency_hz) {
  if (find_speaker_) {
    speaker_ = find_speaker_();
    find_speaker_ = nullptr;
  }
  if (sounding_) NoSound();
  sounding_ = speaker_ && speaker_->Start(frequency_hz);
  if (!sounding_ && terminalBell) terminalBell();
}

void HostTone::NoSound() {
  if (sounding_) speaker_->Stop();
  sounding_ = false;
}

void HostTone::Delay(uint16_t delay_ms) {
  // Without a tone no one is kept waiting: a batch run goes on at once. Real
  // drive timing, where a run keeps the PC's time, waits here as well.
  if (!sounding_ && !keepTime) return;
  if (beforeWait) beforeWait();
  if (sounding_) {
    speaker_->Sustain(delay_ms);
  } else {
    SleepUs(uint64_t{delay_ms} * 1000);
  }
}

}  // namespace mirrox::host
