/*
 * Feeds byte strings, as a terminal would send them, to KeyDecoder and compares the key words that
 * come out. ExpectKeys runs a table of strings through DecodeAll, which takes the first key off
 * the front again and again with the flag that says the input is complete. The last test builds
 * its decoders from two small terminfo tables and also passes that flag as false, to see which
 * beginnings of a sequence the decoder holds back and which it answers at once.
 */
#include "host/console/key_decoder.h"

#include <gtest/gtest.h>

#include <map>

namespace mirrox::host {
namespace {

using platform::KeyWord;
using Keys = std::vector<KeyWord>;

// Every key of `bytes`, as if nothing more came after them.
Keys DecodeAll(const KeyDecoder& decoder, std::string_view bytes) {
  Keys keys;
  while (!bytes.empty()) {
    // With true, a lone Escape or a sequence cut short has to be answered now; with false the
    // decoder could return length 0 and wait for more.
    const DecodedKey decoded = decoder.First(bytes, true);
    // A length of 0 would remove nothing and repeat this loop forever, so it counts as a failure
    // and ends it.
    if (decoded.length == 0) {
      ADD_FAILURE() << "no progress";
      break;
    }
    // Bytes can be used up without giving a key, as the three bytes of € are; their length still
    // comes off, so the y behind them is reached.
    if (decoded.key) keys.push_back(*decoded.key);
    bytes.remove_prefix(decoded.length);
  }
  return keys;
}

// The bytes are a C string and end at the first zero byte, so a case can't hold a NUL.
struct Case {
  const char* bytes;
  Keys keys;
};

void ExpectKeys(const KeyDecoder& decoder, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // PrintToString escapes the control bytes, so a failing case shows as text and doesn't act on
    // the terminal that runs the test.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(DecodeAll(decoder, c.bytes), c.keys);
  }
}

TEST(KeyDecoderTest, CharactersAndControlKeys) {
  // Keys with a scan code carry it in the high byte and the character in the low one: Enter is
  // 0x1C0D, scan code 1Ch with 0Dh. Plain text comes as the bare character, and letters outside
  // ASCII as their byte in the code page, such as 0x91 for æ.
  ExpectKeys(KeyDecoder(),
             {
                 {"y", {'y'}},
                 {"Y n", {'Y', ' ', 'n'}},
                 {"\r", {0x1C0D}},
                 {"\x7f", {0x0E08}},
                 {"\b", {0x0E08}},
                 {"\t", {0x0F09}},
                 {"\x01\x03\x1a", {0x1E01, 0x2E03, 0x2C1A}},  // Ctrl+A, Ctrl+C, Ctrl+Z
                 {"\n", {0x240A}},
                 {"\x1b", {0x011B}},
                 {"\x1b\x1b", {0x011B, 0x011B}},
                 {"\x1b\r", {0x011B, 0x1C0D}},
                 {"\x1bx", {0x2D00}},  // Alt+X, as meta sends it
                 {"æøåÆØÅ", {0x91, 0x9B, 0x86, 0x92, 0x9D, 0x8F}},
                 {"€y", {'y'}},         // not on the page: no key
                 {"\xff\xc3y", {'y'}},  // broken UTF-8: no key
                 {"\xc3", {}},          // cut short and nothing more came
             });
}

TEST(KeyDecoderTest, CsiAndSs3Sequences) {
  ExpectKeys(KeyDecoder(),
             {
                 {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
                 {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~", {0x3B00, 0x3F00, 0x4000, 0x4400}},
                 {"\x1b[1;2P\x1b[17;2~\x1b[21;2~", {0x5400, 0x5900, 0x5D00}},  // Shift
                 {"\x1b[1;5P\x1b[1;3P", {0x5E00, 0x6800}},                     // Ctrl, Alt
                 {"\x1b[23~\x1b[24;2~", {0x8500, 0x8800}},                     // F11, Shift+F12
                 {"\x1b[[A\x1b[[E", {0x3B00, 0x3F00}},  // the Linux console's F1, F5
                 {"\x1b[A\x1bOB\x1b[C\x1bOD", {0x4800, 0x5000, 0x4D00, 0x4B00}},
                 {"\x1b[H\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                  {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00}},
                 {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
                 {"\x1b[1;5D\x1b[1;2A", {0x7300, 0x4800}},  // Ctrl+Left; Shift+Up is Up
                 {"\x1b[Z", {0x0F00}},
                 {"\x1bOM\x1bOp\x1bOy\x1bOk", {0x1C0D, '0', '9', '+'}},  // application keypad
                 {"\x1b[200~a\x1b[201~", {'a'}},  // unknown sequences make no key
                 {"\x1b[?1;2cq", {'q'}},
                 {"\x1bO", {0x1800}},                         // cut short: Alt+O
                 {"\x1b[1;2", {0x011B, '[', '1', ';', '2'}},  // cut short: Escape, then the rest
             });
}

std::string Xterm(const char* name) {
  static const std::map<std::string, std::string> kXterm = {
      {"kf1", "\x1bOP"}, {"kf6", "\x1b[17~"}, {"kf13", "\x1b[1;2P"}, {"kf18", "\x1b[17;2~"},
      {"kbs", "\x7f"},   {"kcuu1", "\x1bOA"}, {"kf11", "\x1b[23~"},  {"khome", "\x1bOH"}};
  const auto found = kXterm.find(name);
  // A capability that isn't in the table gives an empty string.
  return found == kXterm.end() ? "" : found->second;
}

std::string LinuxConsole(const char* name) {
  // The kf11 string here is the one xterm has too, but this console sends it for Shift+F1.
  static const std::map<std::string, std::string> kLinux = {{"kf1", "\x1b[[A"},
                                                            {"kf11", "\x1b[23~"},
                                                            {"kf16", "\x1b[29~"},
                                                            {"kf20", "\x1b[34~"},
                                                            {"kcbt", "\x1b\t"}};
  const auto found = kLinux.find(name);
  return found == kLinux.end() ? "" : found->second;
}

TEST(KeyDecoderTest, TerminfoFirstAndSequencesStillArriving) {
  const KeyDecoder xterm(TerminfoKeys(Xterm, false));
  ExpectKeys(xterm, {{"\x1b[17;2~\x1b[1;2P\x1bOH", {0x5900, 0x5400, 0x4700}}});
  // With true, kf11 becomes 0x5400 (Shift+F1), where the plain decoder above reads the same bytes
  // as F11, 0x8500.
  const KeyDecoder linux_console(TerminfoKeys(LinuxConsole, true));
  ExpectKeys(linux_console, {
                                {"\x1b[23~\x1b[29~\x1b[34~", {0x5400, 0x5900, 0x5D00}},
                                {"\x1b\t", {0x0F00}},
                            });
  // The start of a sequence waits for the rest (length 0) while more may come.
  const struct {
    const char* bytes;
    size_t length;
  } arriving[] = {{"\x1b", 0}, {"\x1bO", 0},  {"\x1b[", 0}, {"\x1b[17;2", 0}, {"\x1b[[", 0},
                  {"\xc3", 0}, {"\x1bOP", 3}, {"y", 1},     {"\x1by", 2},     {"\x1b\x1b", 1}};
  for (const auto& a : arriving) {
    EXPECT_EQ(xterm.First(a.bytes, false).length, a.length) << ::testing::PrintToString(a.bytes);
  }
  // The bytes so far begin more than one sequence in the table, so no answer is possible yet.
  EXPECT_EQ(linux_console.First("\x1b[2", false).length, 0u);
  // A sequence that never ends must not be waited for without limit: past kLongestSequence the
  // decoder takes all the bytes, even though more may come.
  const std::string endless = "\x1b[" + std::string(KeyDecoder::kLongestSequence, '1');
  EXPECT_EQ(xterm.First(endless, false).length, endless.size());
}

}  // namespace
}  // namespace mirrox::host
