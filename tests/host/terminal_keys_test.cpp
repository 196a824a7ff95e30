#include "host/console/terminal_keys.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace mirrox::host {
namespace {

constexpr const char* kKeypadOn = "\x1b[?1h\x1b=";
constexpr const char* kKeypadOff = "\x1b[?1l\x1b>";

// A pseudo-terminal: the keys are typed at the master end.
class PseudoTerminal {
 public:
  PseudoTerminal() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~PseudoTerminal() {
    if (master >= 0) ::close(master);
    ::close(slave);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  void Type(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the program sent to the terminal so far.
  std::string Sent() const {
    std::string sent;
    pollfd ready{master, POLLIN, 0};
    char bytes[256];
    while (::poll(&ready, 1, 100) == 1) {
      const ssize_t n = ::read(master, bytes, sizeof bytes);
      if (n <= 0) break;
      sent.append(bytes, static_cast<size_t>(n));
    }
    return sent;
  }
  void HangUp() {
    ::close(master);
    master = -1;
  }

  int master = -1;
  int slave = -1;
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(TerminalKeysTest, RawAndKeypadModesWhileRunningThenAsFound) {
  PseudoTerminal pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  TerminalKeys keys(pty.slave, pty.slave, KeyDecoder(), kKeypadOn, kKeypadOff);
  termios running{};
  ASSERT_EQ(::tcgetattr(pty.slave, &running), 0);
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
  EXPECT_NE(running.c_lflag & ISIG, 0u);  // Ctrl-C, Ctrl-\ and Ctrl-Z signal the run
  EXPECT_EQ(running.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(running.c_oflag & OPOST, 0u);  // output still ends its lines as before
  EXPECT_EQ(pty.Sent(), kKeypadOn);
  keys.Restore();
  EXPECT_EQ(pty.Sent(), kKeypadOff);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
}

TEST(TerminalKeysTest, SequencesAreOneKeyAndALoneEscapeComesAfterItsGap) {
  PseudoTerminal pty;
  TerminalKeys keys(pty.slave, pty.slave, KeyDecoder(), "", "");
  pty.Type("\x1bOP");
  EXPECT_EQ(keys.Wait(), 0x3B00);
  pty.Type("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(keys.Wait(), 0x011B);
  EXPECT_GE(std::chrono::steady_clock::now() - start, TerminalKeys::kSequenceGap);
  pty.Type("\x03\r");  // Ctrl-C is the terminal's: a signal, never a key
  EXPECT_EQ(keys.Wait(), 0x1C0D);
}

TEST(TerminalKeysTest, TypedAheadKeysWaitForThePollsAndAHangUpEndsThem) {
  PseudoTerminal pty;
  TerminalKeys keys(pty.slave, pty.slave, KeyDecoder(), "", "");
  EXPECT_EQ(keys.Poll(), std::nullopt);
  pty.Type("y\x1b[A\xc3\xa6");
  EXPECT_EQ(keys.Wait(), 'y');
  // The rest came with it: a poll finds each, as a flush of the keyboard does.
  EXPECT_EQ(keys.Poll(), 0x4800);
  EXPECT_EQ(keys.Poll(), 0x91);
  EXPECT_EQ(keys.Poll(), std::nullopt);
  pty.HangUp();
  EXPECT_EQ(keys.Wait(), std::nullopt);
}

}  // namespace
}  // namespace mirrox::host
