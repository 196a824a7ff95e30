// The host's speakers: the console's tone generator and ALSA.

#include <dlfcn.h>
#include <linux/kd.h>
#include <sys/ioctl.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "host/base/host_clock.h"
#include "host/console/host_tone.h"

namespace mirrox::host {

namespace {

// The PC speaker as a Linux virtual console drives it: the timer's divisor.
class ConsoleSpeaker : public Speaker {
 public:
  static constexpr uint32_t kTimerHz = 1'193'180;

  explicit ConsoleSpeaker(int fd) : fd_(fd) {}
  bool Start(uint16_t frequency_hz) override {
    if (frequency_hz == 0) return false;
    return ::ioctl(fd_, KIOCSOUND, static_cast<unsigned long>(kTimerHz / frequency_hz)) == 0;
  }
  void Sustain(uint16_t delay_ms) override { SleepUs(uint64_t{delay_ms} * 1000); }
  void Stop() override { ::ioctl(fd_, KIOCSOUND, 0UL); }

 private:
  int fd_;
};

// The few calls of libasound this needs, loaded at run time, so that the
// build does not depend on ALSA and a host without it has no speaker.
struct Alsa {
  using Pcm = void;
  using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  static constexpr int kPlayback = 0;
  static constexpr int kS16LittleEndian = 2;
  static constexpr int kInterleaved = 3;

  int (*open)(Pcm**, const char*, int, int) = nullptr;
  int (*setParams)(Pcm*, int, int, unsigned, unsigned, int, unsigned) = nullptr;
  long (*writei)(Pcm*, const void*, unsigned long) = nullptr;
  int (*recover)(Pcm*, int, int) = nullptr;
  int (*drain)(Pcm*) = nullptr;
  int (*close)(Pcm*) = nullptr;
  int (*setErrorHandler)(ErrorHandler) = nullptr;

  bool Load() {
    void* library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    return Bind(library, "snd_pcm_open", open) && Bind(library, "snd_pcm_set_params", setParams) &&
           Bind(library, "snd_pcm_writei", writei) && Bind(library, "snd_pcm_recover", recover) &&
           Bind(library, "snd_pcm_drain", drain) && Bind(library, "snd_pcm_close", close) &&
           Bind(library, "snd_lib_error_set_handler", setErrorHandler);
  }

  template <typename Function>
  static bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
  }
};

// ALSA reports a missing card on stderr by itself; here it is no speaker.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// A sine wave on the default output; the delay is the time it takes to play.
class AlsaSpeaker : public Speaker {
 public:
  static constexpr unsigned kRateHz = 48'000;
  static constexpr unsigned kLatencyUs = 50'000;
  static constexpr double kLevel = 0.3 * 32767;

  explicit AlsaSpeaker(Alsa alsa) : alsa_(alsa) {}
  ~AlsaSpeaker() override { Stop(); }
  AlsaSpeaker(const AlsaSpeaker&) = delete;
  AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;

  bool Start(uint16_t frequency_hz) override {
    Stop();
    if (alsa_.open(&pcm_, "default", Alsa::kPlayback, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    if (alsa_.setParams(pcm_, Alsa::kS16LittleEndian, Alsa::kInterleaved, 1, kRateHz, 1,
                        kLatencyUs) < 0) {
      Stop();
      return false;
    }
    step_ = 2 * std::numbers::pi * frequency_hz / kRateHz;
    phase_ = 0;
    return true;
  }

  void Sustain(uint16_t delay_ms) override {
    unsigned long frames = static_cast<unsigned long>(kRateHz) * delay_ms / 1000;
    std::array<int16_t, 480> samples{};
    while (pcm_ && frames > 0) {
      const size_t count = std::min<unsigned long>(frames, samples.size());
      for (size_t i = 0; i < count; ++i) {
        samples[i] = SineSample(phase_, kLevel);
        for (phase_ += step_; phase_ >= 2 * std::numbers::pi;) phase_ -= 2 * std::numbers::pi;
      }
      if (!Play(samples.data(), count)) Stop();
      frames -= count;
    }
  }

  // Waits until what was written has been played.
  void Stop() override {
    if (!pcm_) return;
    alsa_.drain(pcm_);
    alsa_.close(pcm_);
    pcm_ = nullptr;
  }

 private:
  bool Play(const int16_t* samples, size_t count) {
    while (count > 0) {
      long written = alsa_.writei(pcm_, samples, count);
      if (written < 0) written = alsa_.recover(pcm_, static_cast<int>(written), 1);
      if (written < 0) return false;
      samples += written;
      count -= static_cast<size_t>(written);
    }
    return true;
  }

  Alsa alsa_;
  Alsa::Pcm* pcm_ = nullptr;
  double step_ = 0;
  double phase_ = 0;
};

bool IsVirtualConsole(int fd) {
  char type = 0;
  return ::ioctl(fd, KDGKBTYPE, &type) == 0;
}

// Whether ALSA could have somewhere to play: a sound device, or a
// configuration that names one (a file plugin, say). Loading the library
// costs more than a whole copy takes without it.
bool AlsaMayPlay() {
  std::error_code error;
  if (std::filesystem::exists("/dev/snd", error) ||
      std::filesystem::exists("/etc/asound.conf", error)) {
    return true;
  }
  const char* home = std::getenv("HOME");
  return home && *home && std::filesystem::exists(std::filesystem::path(home) / ".asoundrc", error);
}

}  // namespace

int16_t SineSample(double phase, double level) {
  constexpr double kPi = std::numbers::pi;
  // Folded onto -pi/2 to pi/2, where the series to x^11 is within 6e-8.
  double x = phase > kPi ? phase - 2 * kPi : phase;
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  const double x2 = x * x;
  double term = x, sine = x;
  for (int n = 1; n <= 5; ++n) {
    term *= -x2 / ((2 * n) * (2 * n + 1));
    sine += term;
  }
  const double value = level * sine;
  return static_cast<int16_t>(value < 0 ? value - 0.5 : value + 0.5);
}

std::unique_ptr<Speaker> FindSpeaker(int console_fd) {
  if (IsVirtualConsole(console_fd)) return std::make_unique<ConsoleSpeaker>(console_fd);
  if (!AlsaMayPlay()) return nullptr;
  Alsa alsa;
  if (!alsa.Load()) return nullptr;
  alsa.setErrorHandler(Quiet);
  return std::make_unique<AlsaSpeaker>(alsa);
}

}  // namespace mirrox::host
