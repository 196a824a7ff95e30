#include "host/console/host_console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console/codepage.h"
#include "host/console/piped_keys.h"
#include "host/console/plain_console.h"
#include "host/console/terminal_keys.h"
#include "host/console/terminal_restore.h"
#include "host/console/terminal_screen.h"
#include "host/console/terminfo.h"

namespace mirrox::host {

namespace {

// Set by the signal handler and cleared by the size callback given to the screen.
volatile sig_atomic_t window_changed = 0;

void OnWindowChange(int) {
  window_changed = 1;
}

void WatchWindow() {
  struct sigaction action {};
  action.sa_handler = OnWindowChange;
  action.sa_flags = SA_RESTART;  // writes go on; a wait for a key wakes up all the same
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGWINCH, &action, nullptr);
}

TerminalSize WindowSize(int fd) {
  winsize window{};
  TerminalSize size;
  // A terminal may report 0 columns or rows when it does not know its size; TerminalSize's own
  // defaults then stand.
  if (::ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    size.columns = window.ws_col;
    size.rows = window.ws_row;
  }
  return size;
}

TerminalStrings StringsOf(const Terminfo& terminfo) {
  TerminalStrings strings;
  const auto take = [&terminfo](const char* name, std::string& value) {
    // A capability the terminal lacks leaves the default in TerminalStrings as it is.
    if (std::string found = terminfo.String(name); !found.empty()) value = std::move(found);
  };
  take("civis", strings.hideCursor);
  take("cnorm", strings.showCursor);
  take("rmam", strings.wrapOff);
  take("smam", strings.wrapOn);
  // DECSCUSR 1 and 3: the PC's cursor blinks.
  strings.blockCursor = terminfo.WithParameter("Ss", 1);
  strings.underlineCursor = terminfo.WithParameter("Ss", 3);
  // A cursor whose shape is changed needs a way back: with Ss but no Se, DECSCUSR 0 asks for the
  // terminal's default shape.
  if (!strings.blockCursor.empty()) {
    strings.defaultCursor = terminfo.String("Se");
    if (strings.defaultCursor.empty()) strings.defaultCursor = "\x1b[0 q";
  }
  // A negative number counts as no colours.
  strings.colours = std::max(terminfo.Number("colors"), 0);
  // NO_COLOR, whatever its value: attributes as on a monochrome terminal.
  if (std::getenv("NO_COLOR")) strings.colours = 0;
  return strings;
}

// A terminal that can move its cursor up gets the full renderer.
bool Addressable(const Terminfo* terminfo) {
  // Without a terminfo entry the answer is no, and output falls to the plain renderer.
  return terminfo && !terminfo->String("cuu").empty();
}

// Where keypad-transmit mode is told: standard output when it is a terminal
// (standard input may be open for reading only), else the keys' own.
int KeypadFd(int keys_fd, int out_fd) {
  return ::isatty(out_fd) ? out_fd : keys_fd;
}

std::unique_ptr<TerminalKeys> KeysOfTerminal(int fd, int out_fd, const Terminfo* terminfo) {
  const int keypad_fd = KeypadFd(fd, out_fd);
  if (!terminfo) return std::make_unique<TerminalKeys>(fd, keypad_fd, KeyDecoder(), "", "");
  const char* name = std::getenv("TERM");
  // Compares five characters only, so names such as "linux-16color" count too.
  const bool linux_console = name && std::strncmp(name, "linux", 5) == 0;
  const auto lookup = [terminfo](const char* capability) { return terminfo->String(capability); };
  return std::make_unique<TerminalKeys>(fd, keypad_fd,
                                        KeyDecoder(TerminfoKeys(lookup, linux_console)),
                                        terminfo->String("smkx"), terminfo->String("rmkx"));
}

}  // namespace

HostConsole::HostConsole(platform::Console& console, std::FILE* out, int keys_fd, bool batch,
                         bool quiet)
    : out_(out), out_is_terminal_(::isatty(::fileno(out)) != 0), quiet_(quiet) {
  // Never UTF-8 bytes where the locale's character set is another.
  SetOutputCharset(LocaleCharset());
  const bool keys_are_terminal = !batch && ::isatty(keys_fd) != 0;
  const Terminfo* terminfo = nullptr;
  if (out_is_terminal_ || keys_are_terminal) {
    terminfo = Terminfo::Load(out_is_terminal_ ? ::fileno(out) : keys_fd);
    terminal_restore::InstallCrashHandlers();
    terminal_restore::InstallSuspendHandler();
  }
  if (out_is_terminal_ && Addressable(terminfo)) {
    const int fd = ::fileno(out);
    WatchWindow();
    screen_ = std::make_unique<TerminalScreen>(out, console, StringsOf(*terminfo), WindowSize(fd),
                                               [fd]() -> std::optional<TerminalSize> {
                                                 if (!window_changed) return std::nullopt;
                                                 window_changed = 0;
                                                 return WindowSize(fd);
                                               });
    screen_->onFailure = [this](const std::string& reason) { OutputFailed(reason); };
    screen_->quiet = quiet;
    console.AddObserver(screen_.get());
  } else {
    plain_ = std::make_unique<PlainConsole>(out, console, out_is_terminal_);
    plain_->onFailure = [this](const std::string& reason) { OutputFailed(reason); };
    plain_->quiet = quiet;
    console.AddObserver(plain_.get());
  }
  if (keys_are_terminal) {
    auto keys = KeysOfTerminal(keys_fd, ::fileno(out), terminfo);
    terminal_keys_ = keys.get();
    terminal_keys_->onInterrupt = [this] {
      Flush();
      Interrupted();
    };
    keys_ = std::move(keys);
  } else if (!batch) {
    auto keys = std::make_unique<PipedKeys>(keys_fd);
    keys->onInterrupt = [this] { Interrupted(); };
    keys_ = std::move(keys);
  }
}

HostConsole::~HostConsole() {
  Restore();
}

std::optional<platform::KeyWord> HostConsole::Poll() {
  // Needs keys_ to be set. Keys() returns nullptr in a batch run, so a caller that goes through it
  // does not get here without keys.
  return keys_->Poll();
}

std::optional<platform::KeyWord> HostConsole::Wait() {
  // The prompt, also where --quiet holds lines back.
  if (plain_) plain_->ShowLine();
  if (screen_) screen_->ShowLine();
  Flush();
  return keys_->Wait();
}

// The function returned captures this object and must not be called after it is gone.
std::function<void()> HostConsole::TerminalBell() {
  if (quiet_) return nullptr;
  if (screen_) return [this] { screen_->RingBell(); };
  if (!out_is_terminal_) return nullptr;
  return [this] {
    // The bell byte bypasses the renderer, so earlier text is sent first to keep the order.
    Flush();
    std::fputc('\a', out_);
    std::fflush(out_);
  };
}

// May run twice, by a direct call and again from the destructor, so each step has to bear
// repeating.
void HostConsole::Restore() {
  if (screen_) screen_->Restore();
  if (plain_) {
    plain_->ShowLine();
    plain_->Send();
  }
  if (terminal_keys_) terminal_keys_->Restore();
}

void HostConsole::ResumeAfterStop() {
  if (!terminal_restore::TakeResumed()) return;
  // With plain output only the keys are resumed; there is no screen to draw again.
  if (terminal_keys_) terminal_keys_->Resume();
  if (screen_) screen_->Redraw();
}

void HostConsole::Interrupted() {
  // Looked up at the time of the call, so the owner can set the callback after construction, or
  // leave it empty.
  if (onInterrupt) onInterrupt();
}

void HostConsole::OutputFailed(const std::string& reason) {
  if (onOutputFailure) onOutputFailure(reason);
}

void HostConsole::Flush() {
  if (screen_) screen_->Flushed();
  if (plain_) plain_->Send();
}

void HostConsole::SendWritten() {
  // Unlike Flush, this leaves the full screen renderer alone.
  if (plain_) plain_->Send();
}

void HostConsole::Interject(const std::function<void()>& write_line) {
  if (screen_) return screen_->Interject(write_line);
  if (plain_) return plain_->Interject(write_line);
  write_line();
}

}  // namespace mirrox::host
