#include "host/media/board_line.h"

// The kernel's own terminal settings, which take any line speed: the board
// reads a change of speed as a signal (below). <termios.h> cannot be
// included beside them.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/files/file_io.h"
#include "host/files/file_locks.h"

namespace mirrox::host {

namespace {

// The board takes a line speed of 10000 as "clear your state", and 9600 as
// the ordinary speed again; over USB there is no real speed.
constexpr speed_t kClearCommsBaud = 10000;
constexpr speed_t kNormalBaud = 9600;
// A stream the kernel cannot take at once waits this long for room.
constexpr int kSendTimeoutMs = 5000;
constexpr int kMsPerSecond = 1000;

Failure Gone(int error) {
  return Failure{std::string("the board went away: ") + std::strerror(error)};
}

std::string Seconds(uint32_t ms) {
  if (ms % kMsPerSecond == 0) return std::to_string(ms / kMsPerSecond) + " s";
  return std::to_string(ms) + " ms";
}

class SerialLine : public BoardLine {
 public:
  SerialLine(int fd, const termios2& saved) : fd_(fd), saved_(saved) {}
  ~SerialLine() override {
    (void)::ioctl(fd_, TCSETS2, &saved_);
    (void)::ioctl(fd_, TIOCNXCL);
    // The lock goes with the descriptor.
    (void)CloseFile(fd_);
  }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  Result<> Send(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t sent = ::write(fd_, bytes.data(), bytes.size());
      if (sent > 0) {
        bytes = bytes.subspan(static_cast<size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno != EAGAIN) return Gone(errno);
      if (Result<> room = Await(POLLOUT, kSendTimeoutMs); !room) return room;
    }
    return {};
  }

  // A stream comes faster than it is taken: the wait comes first, and one
  // read then takes all that has come.
  Result<size_t> Receive(std::span<uint8_t> into, uint32_t timeout_ms) override {
    for (;;) {
      if (Result<> ready = Await(POLLIN, static_cast<int>(timeout_ms)); !ready) {
        return ready.Failed();
      }
      const ssize_t got = ::read(fd_, into.data(), into.size());
      if (got > 0) return static_cast<size_t>(got);
      if (got == 0) return Gone(EIO);  // hung up: the device is gone
      if (errno != EINTR && errno != EAGAIN) return Gone(errno);
    }
  }

  void ClearComms() override {
    termios2 settings = saved_;
    Raw(settings);
    for (speed_t baud : {kClearCommsBaud, kNormalBaud}) {
      settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | BOTHER;
      settings.c_ispeed = settings.c_ospeed = baud;
      (void)::ioctl(fd_, TCSETS2, &settings);
    }
    (void)::ioctl(fd_, TCFLSH, TCIOFLUSH);
  }

  // Eight bits through, nothing added, nothing taken, nothing echoed.
  static void Raw(termios2& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }

 private:
  // Waits for `events`; a signal does not cut the wait short.
  Result<> Await(short events, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd watched{fd_, events, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long>(left, 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Gone(errno);
      if (ready == 0) {
        return Failure{"no answer within " + Seconds(static_cast<uint32_t>(timeout_ms))};
      }
      if ((watched.revents & events) != 0) return {};
      return Gone(EIO);  // hung up or failed, nothing to take
    }
  }

  int fd_;
  termios2 saved_;
};

}  // namespace

Result<std::unique_ptr<BoardLine>> OpenBoardLine(const std::string& device) {
  Result<int> fd = OpenFile(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (!fd) {
    if (errno == EBUSY) return Failure{"in use by another program"};
    return fd.Failed();
  }
  struct stat info {};
  termios2 saved{};
  if (::fstat(*fd, &info) != 0 || !S_ISCHR(info.st_mode) || ::ioctl(*fd, TCGETS2, &saved) != 0) {
    (void)CloseFile(*fd);
    return Failure{"not a serial device"};
  }
  // No other open of the device while the run holds it, and the run's
  // exclusive lock, which also names another holder.
  if (Result<> locked = FileLocks::Run().Exclude(*fd); !locked || ::ioctl(*fd, TIOCEXCL) != 0) {
    (void)CloseFile(*fd);
    return locked ? FailureOfErrno(errno) : locked.Failed();
  }
  termios2 raw = saved;
  SerialLine::Raw(raw);
  if (::ioctl(*fd, TCSETS2, &raw) != 0) {
    const int error = errno;
    (void)::ioctl(*fd, TIOCNXCL);
    (void)CloseFile(*fd);
    return FailureOfErrno(error);
  }
  return std::unique_ptr<BoardLine>(std::make_unique<SerialLine>(*fd, saved));
}

}  // namespace mirrox::host
