#include "host/console/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "host/base/code_pages.h"

namespace mirrox::host {

namespace {

using Glyphs = std::array<char32_t, 256>;

// The PC's glyphs for the control codes 00h..1Fh; 7Fh is the house.
constexpr std::array<char32_t, 32> kControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kHouse = 0x2302;

// The upper half from the host's converter; where it has none (a static build
// without its converter modules) the built-in table stands.
void ConvertUpperHalf(Glyphs& glyphs) {
  // Naming the byte order keeps iconv from writing a byte order mark, so character i is exactly
  // bytes 4i to 4i+3 of the output.
  const iconv_t converter = ::iconv_open("UTF-32LE", "CP865");
  if (converter == reinterpret_cast<iconv_t>(-1)) return;
  std::array<char, 128> in{};
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(0x80 + i);
  std::array<char, 128 * sizeof(char32_t)> out{};
  char* in_at = in.data();
  char* out_at = out.data();
  size_t in_left = in.size();
  size_t out_left = out.size();
  // iconv returns the number of inexact conversions, so 0 means that all went over exactly.
  // Nothing is stored before this is known: the built-in half is replaced whole or not at all.
  const bool whole = ::iconv(converter, &in_at, &in_left, &out_at, &out_left) == 0;
  ::iconv_close(converter);
  if (!whole || in_left != 0) return;
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t code = 0;
    for (size_t b = 0; b < 4; ++b) {
      // Lowest byte first: F8 00 00 00 gives 0x00F8, whatever the host's own byte order.
      code |= static_cast<char32_t>(static_cast<uint8_t>(out[4 * i + b])) << (8 * b);
    }
    glyphs[0x80 + i] = code;
  }
}

char32_t BuiltIn(size_t c) {
  if (c < 0x20) return kControlGlyphs[c];
  if (c == 0x7F) return kHouse;
  return c < 0x80 ? static_cast<char32_t>(c) : UpperHalfOf(static_cast<uint8_t>(c), CodePage::k865);
}

Glyphs MakeGlyphs() {
  Glyphs glyphs{};
  for (size_t c = 0; c < glyphs.size(); ++c) glyphs[c] = BuiltIn(c);
  ConvertUpperHalf(glyphs);
  return glyphs;
}

const Glyphs& AllGlyphs() {
  static const Glyphs glyphs = MakeGlyphs();
  return glyphs;
}

// One to three bytes, which reaches FFFFh and so covers the built-in tables; a code above that
// would need a fourth. Example: 0x2551 becomes E2 95 91.
std::string Utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

// The glyphs as the output's character set has them; empty codeset: UTF-8.
struct Encoding {
  std::string codeset;
  bool built = false;
  std::array<std::string, 256> glyphs;
  std::array<uint8_t, 256> columns{};
  bool wide = false;  // some glyph takes more than one column
};

Encoding& Output() {
  static Encoding encoding;
  return encoding;
}

// One glyph in the converter's character set; empty where it has none.
std::string Converted(const std::string& utf8, iconv_t converter) {
  std::string in = utf8;
  std::array<char, 16> out{};
  char* from = in.data();
  size_t from_left = in.size();
  char* to = out.data();
  size_t to_left = out.size();
  ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(converter, &from, &from_left, &to, &to_left) == static_cast<size_t>(-1)) return "";
  std::string converted(out.data(), to);
  // What //TRANSLIT cannot transliterate it writes as "?".
  return converted == "?" ? "" : converted;
}

// A locale of its own; none where it cannot be had.
class OwnLocale {
 public:
  explicit OwnLocale(const char* name)
      : locale_(::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {}
  ~OwnLocale() {
    if (locale_) ::freelocale(locale_);
  }
  OwnLocale(const OwnLocale&) = delete;
  OwnLocale& operator=(const OwnLocale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

void Build(Encoding& encoding) {
  encoding.built = true;
  const iconv_t converter = ::iconv_open((encoding.codeset + "//TRANSLIT").c_str(), "UTF-8");
  const bool opened =
      converter != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  // //TRANSLIT takes its tables from the thread's locale: the environment's
  // first, then, for what they lack (the C locale knows few), C.UTF-8's.
  const OwnLocale environment("");
  const OwnLocale fallback("C.UTF-8");
  const locale_t previous = ::uselocale(LC_GLOBAL_LOCALE);
  for (size_t i = 0; i < encoding.glyphs.size(); ++i) {
    const std::string utf8 = Utf8(i < 0x80 ? BuiltIn(i) : AllGlyphs()[i]);
    std::string glyph;
    for (const locale_t tables : {environment.get(), fallback.get()}) {
      if (!opened || !glyph.empty() || !tables) continue;
      ::uselocale(tables);
      glyph = Converted(utf8, converter);
    }
    if (glyph.empty()) glyph = "?";
    // A transliteration in ASCII takes a column for each of its characters; a
    // character of the set itself, one.
    const bool ascii = std::all_of(glyph.begin(), glyph.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    encoding.columns[i] = static_cast<uint8_t>(ascii ? glyph.size() : 1);
    encoding.wide = encoding.wide || encoding.columns[i] != 1;
    encoding.glyphs[i] = std::move(glyph);
  }
  ::uselocale(previous);
  if (opened) ::iconv_close(converter);
}

// The glyphs of the output's character set; built when first asked.
const Encoding& Encoded() {
  Encoding& encoding = Output();
  if (!encoding.built) Build(encoding);
  return encoding;
}

}  // namespace

void SetOutputCharset(const std::string& codeset) {
  Encoding& encoding = Output();
  encoding = Encoding{};
  encoding.codeset = codeset == "UTF-8" ? "" : codeset;
}

int Cp865GlyphColumns(uint8_t c) {
  return Output().codeset.empty() ? 1 : Encoded().columns[c];
}

bool WideGlyphs() {
  return !Output().codeset.empty() && Encoded().wide;
}

std::string LocaleCharset() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (!set("LC_ALL") && !set("LC_CTYPE") && !set("LANG")) return "";
  // A locale object of its own, so the process's global locale is not changed.
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!locale) return "";
  // Copied before the locale is freed, as the text may belong to it.
  std::string codeset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return codeset == "UTF-8" ? "" : codeset;
}

// The converter gives only the upper half, and loading it costs a run more
// than the rest of its output: a run that shows nothing above 7Fh never asks.
char32_t Cp865ToUnicode(uint8_t c) {
  return c < 0x80 ? BuiltIn(c) : AllGlyphs()[c];
}

const std::string& Cp865Glyph(uint8_t c) {
  using Half = std::array<std::string, 128>;
  if (!Output().codeset.empty()) return Encoded().glyphs[c];
  static const Half lower = [] {
    Half strings;
    for (size_t i = 0; i < strings.size(); ++i) strings[i] = Utf8(BuiltIn(i));
    return strings;
  }();
  if (c < 0x80) return lower[c];
  static const Half upper = [] {
    Half strings;
    for (size_t i = 0; i < strings.size(); ++i) strings[i] = Utf8(AllGlyphs()[0x80 + i]);
    return strings;
  }();
  return upper[c - 0x80];
}

std::string Cp865ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCp865(out, text);
  return out;
}

void AppendCp865(std::string& out, std::string_view text) {
  // In UTF-8 the printable ASCII characters, nearly all of any screen line,
  // are themselves.
  const bool utf8 = Output().codeset.empty();
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (utf8 && end < text.size() && printable(text[end])) ++end;
    out.append(text.substr(i, end - i));
    if (end == text.size()) break;
    out += Cp865Glyph(static_cast<uint8_t>(text[end]));
    i = end + 1;
  }
}

std::optional<uint8_t> UnicodeToCp865(char32_t code) {
  // Control codes come back as themselves, so 0Dh stays 0Dh. The search below starts at 80h, so a
  // picture such as 0x263A, drawn for 01h, has no code here.
  if (code < 0x80) return static_cast<uint8_t>(code);
  const Glyphs& glyphs = AllGlyphs();
  for (size_t c = 0x80; c < glyphs.size(); ++c) {
    if (glyphs[c] == code) return static_cast<uint8_t>(c);
  }
  return std::nullopt;
}

char32_t Cp865ToUnicodeBuiltIn(uint8_t c) {
  return BuiltIn(c);
}

}  // namespace mirrox::host
