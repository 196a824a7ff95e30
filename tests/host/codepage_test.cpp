#include "host/console/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace mirrox::host {
namespace {

TEST(CodePageTest, ControlCodesAreTheirGlyphs) {
  const struct {
    uint8_t code;
    const char* glyph;
  } cases[] = {{0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"}, {0x1A, "→"},
               {0x1B, "←"}, {0x1F, "▼"}, {0x7F, "⌂"}, {0x20, " "}, {'A', "A"},  {0x7E, "~"}};
  for (const auto& c : cases) EXPECT_EQ(Cp865Glyph(c.code), c.glyph) << int{c.code};
  EXPECT_EQ(Cp865ToUtf8("A\x1b[2J\x0d\x7f"), "A←[2J♪⌂");
}

TEST(CodePageTest, TheNordicLettersAndNoControlBytesAnywhere) {
  EXPECT_EQ(Cp865ToUtf8("\x91\x9b\x86 \x92\x9d\x8f \xaf\xff"), "æøå ÆØÅ ¤\u00a0");
  for (int c = 0; c < 256; ++c) {
    const std::string& glyph = Cp865Glyph(static_cast<uint8_t>(c));
    ASSERT_FALSE(glyph.empty()) << c;
    const auto lead = static_cast<uint8_t>(glyph[0]);
    EXPECT_TRUE(lead >= 0x20 && lead != 0x7F) << c;
  }
}

TEST(CodePageTest, TheBuiltInTableIsTheHostsConverter) {
  // The converter is opened only to prove that the host has one, so that the comparison below
  // isn't the built-in table against itself.
  const iconv_t converter = ::iconv_open("UTF-32LE", "CP865");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << "the host has no CP865 converter";
  ::iconv_close(converter);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(Cp865ToUnicode(static_cast<uint8_t>(c)),
              Cp865ToUnicodeBuiltIn(static_cast<uint8_t>(c)))
        << c;
  }
}

TEST(CodePageTest, TypedCharactersFindTheirCodes) {
  // Codes below 0x80 are left out of the round trip; 'y' stands for them.
  for (int c = 0x80; c < 256; ++c) {
    EXPECT_EQ(UnicodeToCp865(Cp865ToUnicode(static_cast<uint8_t>(c))), c) << c;
  }
  EXPECT_EQ(UnicodeToCp865(U'y'), 'y');
  EXPECT_EQ(UnicodeToCp865(U'€'), std::nullopt);
  EXPECT_EQ(UnicodeToCp865(U'\u00f5'), std::nullopt);  // õ is not on the Nordic page
}

// Where the output's character set has no such glyph it is transliterated as
// iconv's //TRANSLIT does, whole, with a column for each character; "?" only
// where there is no transliteration at all.
TEST(CodePageTest, GlyphsOutsideTheCharacterSetAreTransliterated) {
  const struct {
    const char* codeset;
    uint8_t code;
    const char* glyph;
    int columns;
  } cases[] = {
      {"ANSI_X3.4-1968", 0x92, "AE", 2}, {"ANSI_X3.4-1968", 0x91, "ae", 2},
      {"ANSI_X3.4-1968", 0x82, "e", 1},  {"ANSI_X3.4-1968", 0x9D, "O", 1},
      {"ANSI_X3.4-1968", 0x86, "a", 1},  {"ANSI_X3.4-1968", 0xE1, "ss", 2},
      {"ANSI_X3.4-1968", 0xAE, "<<", 2}, {"ANSI_X3.4-1968", 0x1B, "<-", 2},
      {"ANSI_X3.4-1968", 0xBA, "?", 1},  {"ANSI_X3.4-1968", 'A', "A", 1},
      {"ISO-8859-1", 0x82, "\xE9", 1},   {"ISO-8859-1", 0x9D, "\xD8", 1},
      {"ISO-8859-1", 0xBA, "?", 1},      {"ISO-8859-1", 0xE1, "\xDF", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + std::to_string(c.code));
    SetOutputCharset(c.codeset);
    EXPECT_EQ(Cp865Glyph(c.code), c.glyph);
    EXPECT_EQ(Cp865GlyphColumns(c.code), c.columns);
    EXPECT_TRUE(WideGlyphs());
  }
  SetOutputCharset("UTF-8");
  EXPECT_EQ(Cp865Glyph(0x92), "Æ");
  EXPECT_EQ(Cp865GlyphColumns(0x92), 1);
  EXPECT_FALSE(WideGlyphs());
  SetOutputCharset("");
}

}  // namespace
}  // namespace mirrox::host
