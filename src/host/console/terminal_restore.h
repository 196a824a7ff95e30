#pragma once
// What a run changed at its terminal, kept in static storage so that a crash
// signal's handler can put it back too, with write and tcsetattr alone.

#include <termios.h>

#include <string_view>

namespace mirrox::host::terminal_restore {

// The bytes that undo what the screen renderer set, to be written to `fd`.
void SetScreen(int fd, std::string_view reset);
// The modes the keyboard's terminal (on fd) had at start, and the bytes that
// end keypad-transmit mode, to be written to output_fd.
void SetKeys(int fd, int output_fd, const termios& modes, std::string_view reset);
// The renderer or the key source put its part back itself.
void ForgetScreen();
void ForgetKeys();
// SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL put the terminal back, then end
// the run as they would have.
void InstallCrashHandlers();
// SIGTSTP (Ctrl-Z, or a kill from outside) puts the terminal back before the
// run stops; the run goes on when continued, its terminal to be set up again.
void InstallSuspendHandler();
// True once after the run has been stopped and continued.
bool TakeResumed();

}  // namespace mirrox::host::terminal_restore
