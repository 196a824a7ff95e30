/*
 * Puts together the screen texts a scenario expects, with numbers taken from the format under
 * test. The three pass functions share PassLines and differ in label and field width. Texts start
 * with a line end, so they can be joined in the order they appear.
 */
#include "support/screens.h"

#include "support/images.h"

namespace mirrox::testing {

std::string InsertLine(const char* role, char drive) {
  return std::string("\nInsert ") + role + " diskette in drive " + drive + ":\n";
}

std::string CopyingLine(const Format& f) {
  return "\nCopying " + std::to_string(f.tracks) + " Tracks, " + std::to_string(f.heads) +
         " Head(s), and " + std::to_string(f.sectorsPerTrack) +
         " Sectors/Track (Capacity: " + std::to_string(f.kiloBytes) + " kb)\n";
}

std::string PassLines(const char* label, int width, const Format& f) {
  std::string kilo = std::to_string(f.kiloBytes);
  const auto field = static_cast<size_t>(width);
  // Right-aligns the number: 720 in a field of 6 gets three blanks. The min keeps the unsigned
  // subtraction from wrapping when the number is wider than the field.
  kilo.insert(0, field - std::min(kilo.size(), field), ' ');
  return std::string("\n") + label + kilo + " kb (100%)\n";
}

std::string ReadLines(const Format& f) {
  return PassLines("  Reading... ", 6, f);
}
std::string WriteLines(const Format& f) {
  return PassLines("  Writing... ", 6, f);
}
std::string CompareLines(const Format& f) {
  return PassLines("  Comparing... ", 4, f);
}

std::string StatisticsLines(const char* shares, const char* time) {
  return std::string("\nStatistics:\n") + shares + "    Transfer time (mm:ss): " + time + "\n";
}

std::string AskAnother(const char* answer) {
  return std::string("\nCopy another diskette (Y/N)? ") + answer + "\n";
}

std::string ErrorLine(const std::string& message) {
  // TerminalView shows the bell character as these five letters.
  return "\nError: " + message + "<BEL>\n";
}

}  // namespace mirrox::testing
