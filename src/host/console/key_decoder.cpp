/*
 * Terminal bytes become key words one key at a time. First picks a path by the lead byte: a plain
 * byte, a UTF-8 character, or an escape sequence, which is tried against the terminfo table before
 * the built-in CSI, SS3 and Alt forms. Every path answers in the same terms: length 0 asks for
 * more bytes, and a length without a key marks bytes to discard. No state is kept between calls,
 * so the caller drops the bytes taken, keeps the rest, and passes an unfinished sequence again
 * from its start once more has arrived.
 */
#include "host/console/key_decoder.h"

#include <array>
#include <charconv>

#include "host/console/codepage.h"

namespace mirrox::host {

namespace {

using platform::KeyWord;

constexpr uint8_t kEsc = 0x1B;
// In a key word the scan code is the high byte and the character the low one: Enter is scan 0x1C
// with character 0x0D.
constexpr KeyWord kEscapeKey = 0x011B;
constexpr KeyWord kEnterKey = 0x1C0D;
constexpr KeyWord kBackspaceKey = 0x0E08;
constexpr KeyWord kTabKey = 0x0F09;
constexpr KeyWord kShiftTabKey = 0x0F00;

constexpr KeyWord Extended(uint8_t scan) {
  return static_cast<KeyWord>(scan << 8);
}

// Scan codes of the letters A..Z.
constexpr std::array<uint8_t, 26> kLetterScans = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// A key in its plain, Shift, Ctrl and Alt forms (scan codes, character 0).
struct ExtendedKey {
  uint8_t plain, shift, ctrl, alt;
};

// F1..F12.
constexpr std::array<ExtendedKey, 12> kFunctionKeys = {{
    {0x3B, 0x54, 0x5E, 0x68},
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},
    {0x85, 0x87, 0x89, 0x8B},
    {0x86, 0x88, 0x8A, 0x8C},
}};

// The cursor and editing keys; with Shift or Alt they are the plain key.
enum Editing { kUp, kDown, kRight, kLeft, kHome, kEnd, kPageUp, kPageDown, kInsert, kDelete };
// Indexed by Editing, so the rows must stay in the order of the enumerators.
constexpr std::array<ExtendedKey, 10> kEditingKeys = {{
    {0x48, 0x48, 0x8D, 0x48},
    {0x50, 0x50, 0x91, 0x50},
    {0x4D, 0x4D, 0x74, 0x4D},
    {0x4B, 0x4B, 0x73, 0x4B},
    {0x47, 0x47, 0x77, 0x47},
    {0x4F, 0x4F, 0x75, 0x4F},
    {0x49, 0x49, 0x84, 0x49},
    {0x51, 0x51, 0x76, 0x51},
    {0x52, 0x52, 0x92, 0x52},
    {0x53, 0x53, 0x93, 0x53},
}};

// An xterm modifier parameter (1 + Shift 1, Alt 2, Ctrl 4) picks a form; the
// BIOS lets Alt win over Ctrl and Ctrl over Shift.
KeyWord WithModifier(const ExtendedKey& key, int modifier) {
  // 0 and 1 both mean no modifier. Ctrl+Shift arrives as 6, which gives bits 5, and the test for 4
  // comes before the test for 1, so the Ctrl form is chosen.
  const int bits = modifier > 1 ? modifier - 1 : 0;
  if (bits & 2) return Extended(key.alt);
  if (bits & 4) return Extended(key.ctrl);
  if (bits & 1) return Extended(key.shift);
  return Extended(key.plain);
}

KeyWord FunctionKey(size_t index, int modifier = 1) {
  return WithModifier(kFunctionKeys[index], modifier);
}

KeyWord EditingKey(Editing key, int modifier = 1) {
  return WithModifier(kEditingKeys[key], modifier);
}

KeyWord ByteKey(uint8_t byte) {
  switch (byte) {
    case 0x00:
      return 0x0300;  // Ctrl+2
    case 0x08:
    case 0x7F:
      return kBackspaceKey;
    case 0x09:
      return kTabKey;
    case 0x0D:
      return kEnterKey;
    case 0x1C:
      return 0x2B1C;  // Ctrl+backslash
    case 0x1D:
      return 0x1B1D;  // Ctrl+]
    case 0x1E:
      return 0x071E;  // Ctrl+6
    case 0x1F:
      return 0x0C1F;  // Ctrl+-
    default:
      break;
  }
  // Ctrl with a letter sends the letter's place in the alphabet: Ctrl+C is 3, which picks scan
  // 0x2E from index 2 and gives 0x2E03.
  if (byte >= 0x01 && byte <= 0x1A) {
    return static_cast<KeyWord>(kLetterScans[byte - 1u] << 8 | byte);
  }
  return byte;  // a character with no key of its own, as Alt and the keypad give it
}

// Meta sends ESC and the key: Alt with a letter or a digit.
std::optional<KeyWord> AltKey(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return Extended(kLetterScans[byte - 'a']);
  if (byte >= 'A' && byte <= 'Z') return Extended(kLetterScans[byte - 'A']);
  // The digits' scan codes run on from 0x78 for 1 to 0x80 for 9, so 0 follows 9 at 0x81 and needs
  // a line of its own.
  if (byte >= '1' && byte <= '9') return Extended(static_cast<uint8_t>(0x78 + byte - '1'));
  if (byte == '0') return Extended(0x81);
  return std::nullopt;
}

// The keys of "ESC O x": cursor keys and F1..F4, and the keypad in
// application mode, which keypad-transmit mode turns on.
std::optional<KeyWord> Ss3Key(uint8_t final) {
  // This form carries no modifier here, so the plain key is always chosen.
  switch (final) {
    case 'A':
      return EditingKey(kUp);
    case 'B':
      return EditingKey(kDown);
    case 'C':
      return EditingKey(kRight);
    case 'D':
      return EditingKey(kLeft);
    case 'H':
      return EditingKey(kHome);
    case 'F':
      return EditingKey(kEnd);
    case 'M':
      return kEnterKey;
    default:
      break;
  }
  if (final >= 'P' && final <= 'S') return FunctionKey(static_cast<size_t>(final - 'P'));
  // Keypad digits become bare characters with scan code 0: 'r' is two past 'p' and gives '2'.
  if (final >= 'p' && final <= 'y') return static_cast<KeyWord>('0' + final - 'p');
  static constexpr std::string_view kKeypad = "*+,-./";  // ESC O j .. ESC O o
  if (final >= 'j' && final <= 'o')
    return static_cast<KeyWord>(kKeypad[static_cast<size_t>(final - 'j')]);
  return std::nullopt;
}

// "ESC [ n ~": VT220 numbering.
std::optional<KeyWord> TildeKey(int number, int modifier) {
  switch (number) {
    case 1:
    case 7:
      return EditingKey(kHome, modifier);
    case 2:
      return EditingKey(kInsert, modifier);
    case 3:
      return EditingKey(kDelete, modifier);
    case 4:
    case 8:
      return EditingKey(kEnd, modifier);
    case 5:
      return EditingKey(kPageUp, modifier);
    case 6:
      return EditingKey(kPageDown, modifier);
    default:
      break;
  }
  // The numbering skips 16 and 22, so each run has its own offset into the zero-based table: 15 is
  // index 4 (F5), 17 is index 5 (F6), and 23 is index 10 (F11).
  if (number >= 11 && number <= 15) return FunctionKey(static_cast<size_t>(number - 11), modifier);
  if (number >= 17 && number <= 21) return FunctionKey(static_cast<size_t>(number - 12), modifier);
  if (number == 23 || number == 24) return FunctionKey(static_cast<size_t>(number - 13), modifier);
  return std::nullopt;
}

// Numbers separated by ';'; nullopt for anything else (private reports and such).
std::optional<std::vector<int>> Parameters(std::string_view text) {
  std::vector<int> numbers;
  size_t at = 0;
  // The bound includes text.size() so that an empty text, or an empty field after a last ';',
  // still yields a number. The result therefore has at least one element, which CsiKey relies on
  // when it reads the first.
  while (at <= text.size()) {
    const size_t end = std::min(text.find(';', at), text.size());
    // An omitted number counts as 1, so ";5" reads as 1 and 5, and a missing modifier means none.
    int value = 1;
    if (end > at) {
      // The whole field must be digits: a leftover character such as '?', or a value too large for
      // int, rejects the entire list.
      auto [stop, error] = std::from_chars(text.data() + at, text.data() + end, value);
      if (error != std::errc() || stop != text.data() + end) return std::nullopt;
    }
    numbers.push_back(value);
    at = end + 1;
  }
  return numbers;
}

std::optional<KeyWord> CsiKey(std::string_view parameters, uint8_t final) {
  const auto numbers = Parameters(parameters);
  if (!numbers) return std::nullopt;
  // The second number is the modifier in both styles: "3;5~" is Ctrl+Delete and "1;5A" is Ctrl+Up.
  // The first number matters only for '~'.
  const int modifier = numbers->size() > 1 ? (*numbers)[1] : 1;
  switch (final) {
    case '~':
      return TildeKey((*numbers)[0], modifier);
    case 'A':
      return EditingKey(kUp, modifier);
    case 'B':
      return EditingKey(kDown, modifier);
    case 'C':
      return EditingKey(kRight, modifier);
    case 'D':
      return EditingKey(kLeft, modifier);
    case 'H':
      return EditingKey(kHome, modifier);
    case 'F':
      return EditingKey(kEnd, modifier);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return FunctionKey(static_cast<size_t>(final - 'P'), modifier);
    case 'Z':
      return kShiftTabKey;
    default:
      return std::nullopt;
  }
}

bool Between(uint8_t byte, uint8_t low, uint8_t high) {
  return byte >= low && byte <= high;
}

uint8_t At(std::string_view bytes, size_t index) {
  return static_cast<uint8_t>(bytes[index]);
}

// A lone ESC, or the first bytes of a sequence cut short: the Escape key once
// nothing more is coming, and the bytes after it are keys of their own.
DecodedKey Unfinished(bool complete) {
  return complete ? DecodedKey{1, kEscapeKey} : DecodedKey{};
}

DecodedKey Csi(std::string_view bytes, bool complete) {
  // This test must come before the general scan, where the second '[' would count as a final byte
  // and the letter after it would be decoded as a typed character.
  if (bytes.size() > 2 && bytes[2] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
    if (bytes.size() < 4) return Unfinished(complete);
    const uint8_t letter = At(bytes, 3);
    if (Between(letter, 'A', 'E')) return {4, FunctionKey(static_cast<size_t>(letter - 'A'))};
    return {4, std::nullopt};
  }
  // Scanning starts after ESC and '[' and passes parameter bytes, then intermediate bytes. For ESC
  // [ 1 ; 5 A it stops at index 5, so the parameters are "1;5" and six bytes are taken.
  size_t at = 2;
  while (at < bytes.size() && Between(At(bytes, at), 0x30, 0x3F)) ++at;
  const size_t parameters_end = at;
  while (at < bytes.size() && Between(At(bytes, at), 0x20, 0x2F)) ++at;
  if (at == bytes.size()) {
    // Without this limit a stream of parameter bytes that never reaches a final byte would be held
    // back for as long as it kept coming.
    if (at >= KeyDecoder::kLongestSequence) return {at, std::nullopt};  // no terminal sends this
    return Unfinished(complete);
  }
  const uint8_t final = At(bytes, at);
  // The byte that broke the sequence is not counted in the length, so an ESC there can start the
  // next key.
  if (!Between(final, 0x40, 0x7E)) return {at, std::nullopt};  // broken off: drop what came
  // Sequences with intermediate bytes match no key, but they are taken whole so that their tail is
  // not read as typing.
  if (at != parameters_end) return {at + 1, std::nullopt};
  return {at + 1, CsiKey(bytes.substr(2, parameters_end - 2), final)};
}

// A UTF-8 character; the ones code page 865 lacks are no key.
DecodedKey Utf8Character(std::string_view bytes, bool complete) {
  const uint8_t lead = At(bytes, 0);
  size_t length = 0;
  char32_t code = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass the end of
  // Unicode. These, and stray continuation bytes, are discarded one at a time.
  if (Between(lead, 0xC2, 0xDF)) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (Between(lead, 0xE0, 0xEF)) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (Between(lead, 0xF0, 0xF4)) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return {1, std::nullopt};
  }
  for (size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return complete ? DecodedKey{i, std::nullopt} : DecodedKey{};
    const uint8_t next = At(bytes, i);
    // Only the bytes before the offending one are taken, so a key that follows a cut-off character
    // is not lost.
    if ((next & 0xC0) != 0x80) return {i, std::nullopt};
    // Each continuation byte adds six bits: C3 B8 starts as 3 and becomes 3 * 64 + 0x38 = 0xF8.
    code = code << 6 | (next & 0x3Fu);
  }
  const auto character = UnicodeToCp865(code);
  if (!character || *character < 0x80) return {length, std::nullopt};
  return {length, KeyWord{*character}};
}

}  // namespace

std::vector<KeySequence> TerminfoKeys(const std::function<std::string(const char*)>& lookup,
                                      bool linux_console) {
  std::vector<std::pair<std::string, KeyWord>> names = {
      {"kcuu1", EditingKey(kUp)},     {"kcud1", EditingKey(kDown)},
      {"kcuf1", EditingKey(kRight)},  {"kcub1", EditingKey(kLeft)},
      {"khome", EditingKey(kHome)},   {"kend", EditingKey(kEnd)},
      {"kpp", EditingKey(kPageUp)},   {"knp", EditingKey(kPageDown)},
      {"kich1", EditingKey(kInsert)}, {"kdch1", EditingKey(kDelete)},
      {"kcbt", kShiftTabKey},         {"kent", kEnterKey},
  };
  for (size_t i = 0; i < 10; ++i) {
    names.emplace_back("kf" + std::to_string(i + 1), FunctionKey(i));
    // For F3, i is 2: its shifted form is looked up as kf13 on the Linux console and as kf15
    // elsewhere.
    const size_t shifted = i + (linux_console ? 11 : 13);
    names.emplace_back("kf" + std::to_string(shifted), FunctionKey(i, 2));
  }
  // On the Linux console kf11 and kf12 already stand for Shift+F1 and Shift+F2, so adding them
  // here would give one sequence two keys.
  if (!linux_console) {
    names.emplace_back("kf11", FunctionKey(10));
    names.emplace_back("kf12", FunctionKey(11));
  }
  std::vector<KeySequence> sequences;
  for (const auto& [name, key] : names) {
    // The length test below also drops the empty string of a capability the terminal lacks. In the
    // table it would match any input with length 0, which callers read as a sequence still
    // arriving.
    std::string bytes = lookup(name.c_str());
    // Single bytes (Backspace as DEL, say) are keys by themselves already.
    if (bytes.size() >= 2 && At(bytes, 0) == kEsc) sequences.push_back({std::move(bytes), key});
  }
  return sequences;
}

KeyDecoder::KeyDecoder(std::vector<KeySequence> terminfo) : terminfo_(std::move(terminfo)) {}

// With `complete` set, input that is not empty gives a length of at least 1 for tables built by
// TerminfoKeys, so a caller that drops the bytes taken gets to the end.
DecodedKey KeyDecoder::First(std::string_view bytes, bool complete) const {
  if (bytes.empty()) return {};
  const uint8_t lead = At(bytes, 0);
  if (lead == kEsc) return Escape(bytes, complete);
  if (lead >= 0x80) return Utf8Character(bytes, complete);
  return {1, ByteKey(lead)};
}

std::optional<DecodedKey> KeyDecoder::FromTerminfo(std::string_view bytes, bool complete) const {
  const KeySequence* best = nullptr;
  bool longer_may_come = false;
  for (const KeySequence& sequence : terminfo_) {
    if (bytes.substr(0, sequence.bytes.size()) == sequence.bytes) {
      // The longest match wins, and of two equal sequences the earlier entry stays.
      if (!best || sequence.bytes.size() > best->bytes.size()) best = &sequence;
    } else if (sequence.bytes.size() > bytes.size() &&
               std::string_view(sequence.bytes).substr(0, bytes.size()) == bytes) {
      longer_may_come = true;
    }
  }
  // Even a full match waits while a longer sequence is still possible; once `complete` is set, the
  // best match so far is taken.
  if (longer_may_come && !complete) return DecodedKey{};
  if (best) return DecodedKey{best->bytes.size(), best->key};
  return std::nullopt;
}

DecodedKey KeyDecoder::Escape(std::string_view bytes, bool complete) const {
  if (auto known = FromTerminfo(bytes, complete)) return *known;
  if (bytes.size() == 1) return Unfinished(complete);
  const uint8_t second = At(bytes, 1);
  if (second == '[') return Csi(bytes, complete);
  // ESC O may be the start of an SS3 key or Alt+O. It waits for a third byte, and if none comes it
  // falls through to AltKey.
  if (second == 'O' && bytes.size() == 2 && !complete) return {};
  if (second == 'O' && bytes.size() > 2) return {3, Ss3Key(At(bytes, 2))};
  if (auto alt = AltKey(second)) return {2, *alt};
  return {1, kEscapeKey};  // ESC ESC and the like: Escape, then the next key
}

}  // namespace mirrox::host
