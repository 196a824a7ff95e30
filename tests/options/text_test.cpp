/*
 * Checks the text helpers: upper-casing by national character table, environment lookup, trimming
 * and cutting strings, and deleting a file with a DOS error code as the result.
 */
#include "options/text.h"

#include <gtest/gtest.h>

#include "support/test_pc.h"

namespace mirrox {
namespace {

TEST(TextTest, UpcaseNationalTable) {
  // Some accented codes become a plain letter, as 0x83 becomes 'A'. '`' and '{' lie just outside a
  // to z and must stay as they are.
  const std::pair<uint8_t, uint8_t> cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'{', '{'},   {0x91, 0x92}, {0x9B, 0x9D},
      {0x82, 0x90}, {0x83, 'A'},  {0xA4, 0xA5}, {0xA8, 0xA8}, {0xFF, 0xFF},
      {0x80, 0x80}, {0x81, 0x9A}, {0x86, 0x8F}, {0x94, 0x99}, {0x98, 'Y'},
      {0x9F, 0x9F}, {0xA7, 'O'},  {'5', '5'},   {'`', '`'},   {0x7F, 0x7F},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(int{in});
    EXPECT_EQ(UpcaseNational(in), out);
  }
}

TEST(TextTest, EnvironmentLookup) {
  testing::TestPc t;
  // MIRROXX comes first to catch a lookup that matches only the start of a name. Of the two MIRROX
  // entries the first one wins.
  t.pc.dos.SetEnvironment({"PATH=C:\\", "MIRROXX=1", "MIRROX=/C", "MIRROX=/F", "LAST=end"});
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"mirrox", "/C"}, {"MIRROX=", "/C"}, {"MIRROXX", "1"}, {"last", "end"},
      {"MISSING", ""},  {"", ""},          {"PATH", "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetEnvironmentValue(t.pc, c.name), c.value);
  }
  t.pc.dos.SetEnvironment({});
  EXPECT_EQ(GetEnvironmentValue(t.pc, "MIRROX"), "");
  // A value of 300 characters is cut to 255.
  t.pc.dos.SetEnvironment({"MIRROX=" + std::string(300, 'x')});
  EXPECT_EQ(GetEnvironmentValue(t.pc, "MIRROX").size(), 255u);
}

TEST(TextTest, StringHelpers) {
  std::string text = "  A: B:  ";
  TrimBlanks(text);
  EXPECT_EQ(text, "A: B:");
  text = "    ";
  TrimBlanks(text);
  EXPECT_EQ(text, "");
  // Positions count from 1, and one outside the string gives 0.
  EXPECT_EQ(CharAt("abc", 0), 0);
  EXPECT_EQ(CharAt("abc", 3), 'c');
  EXPECT_EQ(CharAt("abc", 4), 0);
  EXPECT_EQ(LeftString("abcdef", 3), "abc");
  EXPECT_EQ(LeftString("ab", 5), "ab");
  // The length is given because a plain literal would end at its first NUL.
  EXPECT_EQ(ToAsciiz("X"), std::string("X\0", 2));
  EXPECT_EQ(UpcaseString("a:/c"), "A:/C");
}

TEST(TextTest, DeleteFileByNameGivesTheDosErrorCode) {
  testing::TestPc t;
  // 2 is the DOS code for a file not found.
  EXPECT_EQ(DeleteFileByName(t.pc, "C:\\NONE.BUF"), 2);
  t.drive_c->Put("OLD.BUF", {});
  EXPECT_EQ(DeleteFileByName(t.pc, "C:\\OLD.BUF"), 0);
  EXPECT_FALSE(t.drive_c->Exists("OLD.BUF"));
}

}  // namespace
}  // namespace mirrox
