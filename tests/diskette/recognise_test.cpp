/*
 * Checks how a source diskette is recognised from its boot sector and how a target is judged
 * against it. Recognition fills the geometry, announces it on the screen and optionally reads the
 * volume label, or ends the program with an error. The target check relies on that geometry, so
 * its fixture recognises a source first. It then reports whether the diskette can be used and
 * separately, through formatTarget, whether it has to be formatted.
 */
#include "diskette/recognise.h"

#include <gtest/gtest.h>

#include "diskette/bios_disk.h"
#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;

struct Recognised {
  // Stays -1 when recognition returns normally; a program exit overwrites it with its code.
  int exitCode = -1;
  DiskGeometry geometry;
  std::string screen;
  std::string label;
};

Recognised Recognise(const std::vector<uint8_t>& image, bool show_label = false) {
  TestPc t;
  Diskette d;
  // The image is cut into tracks of 2 heads and 18 sectors whatever its format; the boot sector
  // comes first and so lands on cylinder 0, head 0 in any case.
  t.Insert(0, platform::MemoryMedium::FromImage(image, 2, 18));
  Recognised result;
  try {
    RecogniseSource(t.pc, d, 0, show_label);
  } catch (const platform::ProgramExit& exit) {
    result.exitCode = exit.code;
  }
  // Copied after a refusal too, so a caller can still inspect the screen of a run that ended
  // early.
  result.geometry = d.geometry;
  result.screen = t.Screen();
  result.label = d.sourceLabel;
  return result;
}

class RecogniseFormatTest : public ::testing::TestWithParam<Format> {};

TEST_P(RecogniseFormatTest, AnMkfsImage) {
  const Format& f = GetParam();
  const auto image = FatImage(f);
  // An empty image means that the external tools did not deliver one; the assertion stops here,
  // before the geometry checks could fail misleadingly.
  ASSERT_FALSE(image.empty()) << "mkfs.fat and mformat are needed";
  const Recognised r = Recognise(image);
  EXPECT_EQ(r.exitCode, -1) << r.screen;
  EXPECT_EQ(r.geometry.tracks, f.tracks);
  EXPECT_EQ(r.geometry.heads, f.heads);
  EXPECT_EQ(r.geometry.sectorsPerTrack, f.sectorsPerTrack);
  // Sectors have 512 bytes, so there are two to a kilobyte: 1440 KB are 2880 sectors, and a track
  // of 18 sectors has 9216 bytes.
  EXPECT_EQ(r.geometry.totalSectors, f.kiloBytes * 2);
  EXPECT_EQ(r.geometry.trackBytes, f.sectorsPerTrack * 512);
  EXPECT_EQ(r.geometry.capacityBytes, f.Bytes());
  EXPECT_EQ(r.screen, CopyingLine(f));
}

INSTANTIATE_TEST_SUITE_P(Formats, RecogniseFormatTest, ::testing::ValuesIn(kFormats), FormatName);

TEST(RecogniseTest, BootSectorsThatAreRefusedOrAccepted) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* error;  // nullptr: accepted
  };
  // The changes hit fields of the boot sector: bytes per sector at 11, total sectors at 19, media
  // byte at 21, sectors per track at 24 and heads at 26. 721 sectors pass although a 360 KB
  // diskette has 720, so the size need not match to the sector. The row with 1024 bytes and a size
  // of 1 breaks two rules, and the sector size is the one reported.
  const std::vector<Case> cases = {
      {"1440 sectors with F0h", [](auto& b) { b[21] = 0xF0; },
       "The source has a non-supported format"},
      {"721 sectors with FDh", [](auto& b) { SetWord(b, 19, 721), b[21] = 0xFD; }, nullptr},
      {"1024 bytes per sector, size checked later",
       [](auto& b) { SetWord(b, 11, 1024), SetWord(b, 19, 1); },
       "Only 512 bytes/sector diskettes are supported"},
      {"heads 0", [](auto& b) { SetWord(b, 26, 0); }, "The source has a non-supported format"},
      {"heads 255", [](auto& b) { SetWord(b, 26, 255); }, "The source has a non-supported format"},
      {"40 sectors per track", [](auto& b) { SetWord(b, 24, 40); },
       "The source has a non-supported format"},
      {"19 sectors per track", [](auto& b) { SetWord(b, 24, 19); },
       "The source has a non-supported format"},
      {"an unknown size", [](auto& b) { SetWord(b, 19, 1000); },
       "The source has a non-supported format"},
      // The further rows: the seven keep their bound, a further row its own track.
      {"1440 KB of 21 sectors per track",
       [](auto& b) { SetWord(b, 19, 2880), b[21] = 0xF0, SetWord(b, 24, 21); },
       "The source has a non-supported format"},
      {"DMF", [](auto& b) { SetWord(b, 19, 3360), b[21] = 0xF0, SetWord(b, 24, 21); }, nullptr},
      {"DMF of 37 sectors per track",
       [](auto& b) { SetWord(b, 19, 3360), b[21] = 0xF0, SetWord(b, 24, 37); },
       "The source has a non-supported format"},
      {"DMF with F9h", [](auto& b) { SetWord(b, 19, 3360), b[21] = 0xF9, SetWord(b, 24, 21); },
       "The source has a non-supported format"},
      {"2.88 MB, 1024 bytes per sector",
       [](auto& b) { SetWord(b, 11, 1024), SetWord(b, 19, 5760), b[21] = 0xF0; },
       "Only 512 bytes/sector diskettes are supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new 720 KB image for each case; what a row does not change keeps its valid value.
    std::vector<uint8_t> image = MakeImage(FormatOf(720));
    c.change(image);
    const Recognised r = Recognise(image);
    if (c.error) {
      EXPECT_EQ(r.exitCode, 1);
      // The error is the whole screen, so a refused source never gets as far as the copying line.
      EXPECT_EQ(r.screen, ErrorLine(c.error));
    } else {
      EXPECT_EQ(r.exitCode, -1) << r.screen;
    }
  }
}

TEST(RecogniseTest, TheFurtherRowsAnnounceThemselvesInTheProgramsWords) {
  // The capacity follows from the geometry: 82 tracks * 2 heads * 21 sectors / 2 = 1722 KB, and 80
  // * 2 * 36 / 2 = 2880 KB.
  const std::pair<uint16_t, const char*> rows[] = {
      {1680, "Copying 80 Tracks, 2 Head(s), and 21 Sectors/Track (Capacity: 1680 kb)"},
      {1722, "Copying 82 Tracks, 2 Head(s), and 21 Sectors/Track (Capacity: 1722 kb)"},
      {2880, "Copying 80 Tracks, 2 Head(s), and 36 Sectors/Track (Capacity: 2880 kb)"},
  };
  for (const auto& [kilo_bytes, line] : rows) {
    SCOPED_TRACE(line);
    const Recognised r = Recognise(MakeImage(FormatOf(kilo_bytes)));
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.screen, std::string("\n") + line + "\n");
  }
}

TEST(RecogniseTest, NoTransferFollowsARefusedBootSector) {
  TestPc t;
  Diskette d;
  std::vector<uint8_t> image = MakeImage(FormatOf(1440));
  SetWord(image, 24, 40);
  platform::MemoryMedium* medium = t.Insert(0, platform::MemoryMedium::FromImage(image, 2, 18));
  EXPECT_THROW(RecogniseSource(t.pc, d, 0, false), platform::ProgramExit);
  // The one operation is the read of the boot sector itself; a refused geometry must not be used
  // for another transfer.
  EXPECT_EQ(medium->operations, 1);
}

TEST(RecogniseTest, AnUnreadableBootSectorEndsWithoutALineEndFirst) {
  TestPc t;
  Diskette d;
  // A medium without any formatted track, so the very first read fails.
  t.Insert(0, platform::MemoryMedium{});
  EXPECT_THROW(RecogniseSource(t.pc, d, 0, false), platform::ProgramExit);
  EXPECT_EQ(t.Screen(), ErrorLine("Address mark not found (Cylinder: 0, Head: 0)"));
}

TEST(RecogniseTest, TheVolumeLine) {
  struct Case {
    const char* label;
    const char* line;
  } cases[] = {
      {"BACKUP", "Volume in drive A: is 'BACKUP'"},
      {"ABCDEFGHIJK", "Volume in drive A: is 'ABCDEFGHIJK'"},
      {"", "Volume in drive A: has no label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Recognised r = Recognise(MakeImage(FormatOf(1440), c.label), true);
    // The volume line comes before the copying line, and a missing label has its own wording
    // instead of empty quotes.
    EXPECT_EQ(r.screen, std::string("\n") + c.line + "\n" + CopyingLine(FormatOf(1440)));
    EXPECT_EQ(r.label, c.label);
  }
}

TEST(RecogniseTest, LabelFormsAsDosReturnsThem) {
  struct Case {
    const char* stored;  // the 11 characters of the directory entry
    const char* expected;
  } cases[] = {
      {"ABCDEFGHIJK", "ABCDEFGHIJK"},
      {"AB      CDE", "AB      CDE"},
      {"BACKUP", "BACKUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TestPc t;
    t.Insert(0, MediumOf(MakeImage(FormatOf(720), c.stored), FormatOf(720)));
    EXPECT_EQ(ReadVolumeLabel(t.pc, 0), c.expected);
  }
  TestPc t;
  EXPECT_EQ(ReadVolumeLabel(t.pc, kNoDrive), "");
  EXPECT_EQ(ReadVolumeLabel(t.pc, 0), "");  // empty drive: no label
}

class CheckTargetTest : public ::testing::Test {
 protected:
  CheckTargetTest() {
    t.Insert(0, FormattedMedium(1440));
    // Fills d with the source's geometry, the yardstick for every later call of CheckTarget.
    RecogniseSource(t.pc, d, 0, false);
    t.pc.console.Write("\r\n");
  }
  bool Check() {
    // The transcript keeps growing, so remembering its length lets the text of this one call be
    // cut out.
    const std::size_t from = t.pc.console.Transcript().size();
    const bool result = CheckTarget(t.pc, d, 1);
    printed = t.pc.console.Transcript().substr(from);
    return result;
  }
  TestPc t;
  Diskette d;
  std::string printed;
};

TEST_F(CheckTargetTest, Matrix) {
  struct Case {
    const char* what;
    std::function<platform::MemoryMedium()> target;
    // Two separate answers: result tells whether the diskette can be used at all, format whether
    // it must be formatted first. A blank diskette is usable and needs formatting, a protected one
    // is not usable.
    bool result, format;
    const char* printed;
  };
  auto changed = [](std::function<void(std::vector<uint8_t>&)> change) {
    std::vector<uint8_t> image = MakeImage(FormatOf(1440), "", 3);
    change(image);
    return MediumOf(image, FormatOf(1440));
  };
  const std::vector<Case> cases = {
      {"same format", [] { return FormattedMedium(1440, 5); }, true, false, ""},
      {"blank", [] { return platform::MemoryMedium{}; }, true, true, ""},
      {"other format", [] { return FormattedMedium(720, 5); }, true, true, ""},
      {"only the media byte differs", [=] { return changed([](auto& b) { b[21] = 0xF9; }); }, true,
       false, ""},
      {"only bytes per sector differ",
       [=] { return changed([](auto& b) { SetWord(b, 11, 256); }); }, true, false, ""},
      {"heads word differs", [=] { return changed([](auto& b) { SetWord(b, 26, 0x0102); }); }, true,
       true, ""},
      {"protected",
       [] {
         auto m = FormattedMedium(1440, 5);
         m.writeProtected = true;
         return m;
       },
       false, false, "\r\nTarget diskette is write-protected\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared by hand because a flag set by an earlier row would otherwise stay set and hide the
    // result of this one.
    d.formatTarget = false;
    t.Insert(1, c.target());
    EXPECT_EQ(Check(), c.result);
    EXPECT_EQ(d.formatTarget, c.format);
    EXPECT_EQ(printed, c.printed);
    // A null saved vector shows that the parameter table was put back on this path too, including
    // the one that refuses the diskette.
    EXPECT_EQ(d.parameters.savedParameterVector, nullptr);
  }
}

TEST_F(CheckTargetTest, AProtectedOtherFormatKeepsFormattingForTheNextDiskette) {
  auto protected_other = FormattedMedium(720, 5);
  protected_other.writeProtected = true;
  t.Insert(1, std::move(protected_other));
  EXPECT_FALSE(Check());
  // The format was found to differ before the protection made the diskette unusable, so the flag
  // is already set although the check failed.
  EXPECT_TRUE(d.formatTarget);
  t.Insert(1, FormattedMedium(1440, 5));
  EXPECT_TRUE(Check());
  // The second diskette matches the source, yet the earlier decision stands: the check can set the
  // flag but does not clear it.
  EXPECT_TRUE(d.formatTarget);
}

TEST_F(CheckTargetTest, AnEmptyDriveIsNotReady) {
  EXPECT_FALSE(Check());
  EXPECT_EQ(printed,
            "\r\nDrive B: not ready\r\nMake sure a diskette is inserted into\r\n"
            "the drive and the door is closed\r\n");
  // No diskette is not the same as a blank one: both fail to give a boot sector, but only the
  // blank one asks for formatting.
  EXPECT_FALSE(d.formatTarget);
}

TEST_F(CheckTargetTest, TheProbeWritesBackWhatItRead) {
  // Built separately with the same arguments, so it has the same contents as the diskette inserted
  // next and serves as the picture of it before the probe.
  const auto before = FormattedMedium(1440, 5).ToImage(80, 2, 18);
  t.Insert(1, FormattedMedium(1440, 5));
  EXPECT_TRUE(Check());
  // Testing for write protection takes a real write, so the whole diskette is compared to show
  // that the write changed no byte.
  EXPECT_EQ(t.MediumIn(1)->ToImage(80, 2, 18), before);
}

}  // namespace
}  // namespace mirrox
