/*
 * Holds the fixed texts of the program's screens and declares the builders for those that vary. A
 * scenario joins them in order into one string to compare with the rendered screen. That
 * comparison is exact, so blanks and line ends count.
 */
#pragma once
// Screen texts the scenarios expect, as the terminal view shows them.

#include <string>

#include "platform/formats.h"

namespace mirrox::testing {

// TerminalView drops trailing blanks, so a line here must not end in one.
inline const std::string kBanner =
    "\n"
    "Mirrox   Version 2.00\n"
    "Diskette duplicator, free to copy and share; no warranty.\n"
    "Release 2.00 for Linux, on an emulated PC.\n";

inline const std::string kUsage =
    "\n"
    "Usage: MIRROX [options] <source> <target> [options]\n"
    "\n"
    "  <source>   Source drive, eg. B:\n"
    "  <target>   Target drive\n"
    "\n"
    "Options are:\n"
    "\n"
    "  /A[+|-]    Don't give alarm when copying has finished\n"
    "  /A[0..9]   Set beep factor (factor x 50 mS). 0=DOS beep\n"
    "  /B <file>  Drive, path and name of the buffer file\n"
    "  /C[+|-]    Compare after copying\n"
    "  /E[+|-]    Don't use EMS, even if it's applicable\n"
    "  /F[+|-]    Always format the target diskette\n"
    "  /H or /?   Display this help screen\n"
    "  /L[+|-]    Display the volume label of the source\n"
    "  /M[+|-]    Enable multi copying to the target drive\n"
    "  /S[+|-]    Don't record and display transfer statistics\n"
    "  /V[+|-]    Verify while writing to the target diskette\n";

}  // namespace mirrox::testing

namespace mirrox::testing {

using Format = platform::DisketteFormat;

std::string InsertLine(const char* role, char drive);
// Follows InsertLine, whose own line end plus the one at the start here make an empty line between
// the two.
inline const std::string kPressAnyKey = "\nPress any key when ready . . .\n";
std::string CopyingLine(const Format& format);
// A pass as it stays on the screen: a line end, then its last progress line.
std::string PassLines(const char* label, int width, const Format& format);
std::string ReadLines(const Format& format);
std::string WriteLines(const Format& format);
std::string CompareLines(const Format& format);
// The shares text goes in as it is, and the transfer time follows on the same line after four
// blanks, so shares should not end in a line end.
std::string StatisticsLines(const char* shares, const char* time);
std::string AskAnother(const char* answer);
std::string ErrorLine(const std::string& message);

}  // namespace mirrox::testing
