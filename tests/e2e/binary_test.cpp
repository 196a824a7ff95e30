// The built mirrox on real image files, as a shell runs it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "e2e/binary_run.h"
#include "support/images.h"
#include "support/screens.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;

// TmpIsEmpty throws if the directory does not exist, so it can only follow a Run, which creates
// it. The usage counts as an answer and goes to standard output, though the exit code is 2;
// standard error stays empty.
TEST_F(BinaryTest, NoArgumentsPrintsTheUsage) {
  const Result r = Run("");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, testing::kBanner + testing::kUsage);  // CR LF written as LF
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(BinaryTest, HelpVersionAndBadOptions) {
  Result r;
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    r = Run(help);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("--drive X=PATH"), std::string::npos);
  }
  for (const char* version : {"--version", "-V"}) {
    SCOPED_TRACE(version);
    r = Run(version);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "mirrox " MIRROX_VERSION "\n");
  }
  r = Run("--bogus A: B:");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "mirrox: unknown option --bogus (see --help)\n");
  std::ofstream(Path("odd.img")) << "not a diskette";
  r = Run("--drive A=odd.img --drive B=new.img A: B:");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "mirrox: drive A: odd.img: 14 bytes is not the size of a diskette image, nor is it "
            "an ImageDisk, TeleDisk, HFE, SCP or MFI file\n");
  EXPECT_FALSE(fs::exists(Path("new.img")));
  EXPECT_TRUE(TmpIsEmpty());
}

// Adds only the parameter to BinaryTest: one testing::Format for each test, supplied by
// INSTANTIATE_TEST_SUITE_P below.
class EveryFormatBinaryTest : public BinaryTest,
                              public ::testing::WithParamInterface<testing::Format> {};

TEST_P(EveryFormatBinaryTest, CopiedAndCheckedByTheFatTools) {
  const testing::Format& f = GetParam();
  std::ofstream(Path("hello.txt")) << "hello, diskette\n";
  // ASSERT ends the test here if the tool is absent or fails, since without a source image each
  // later check would fail for a reason that has nothing to do with the copy.
  ASSERT_EQ(Shell(testing::FatCommand(f, Path("src.img"))), 0);
  ASSERT_EQ(Shell("mcopy -i '" + Path("src.img") + "' '" + Path("hello.txt") + "' ::HELLO.TXT"), 0);
  // A drive that holds the format: the default 1.44 MB one, or the format's own.
  const uint8_t drive =
      f.HeldBy(platform::k1440) ? uint8_t{platform::k1440} : platform::OwnDriveOf(f).type;
  // --drive-type takes a size in KB, not the drive's type code, so the code is turned back into
  // its kiloBytes. Source and target drives get the same type, so both can hold the format.
  const std::string type = std::to_string(platform::DriveTypeOf(drive)->kiloBytes);
  const Result r = Run("--drive A=src.img --drive B=dst.img --drive-type A=" + type +
                       " --drive-type B=" + type + " --batch A: B: /V /L");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Volume in drive A: is 'DISK'"), std::string::npos);
  EXPECT_NE(r.out.find(testing::CopyingLine(f)), std::string::npos) << r.out;
  // cmp proves that the copy equals the source. The FAT tools after it prove that the image was a
  // sound file system with the file in it, which two equal but broken images would not show.
  EXPECT_EQ(Shell("cmp '" + Path("src.img") + "' '" + Path("dst.img") + "'"), 0);
  EXPECT_EQ(Shell("fsck.fat -n '" + Path("dst.img") + "'"), 0);
  // A pipeline's status is that of its last command, so 0 means that grep found the name, whatever
  // mdir returned.
  EXPECT_EQ(Shell("mdir -i '" + Path("dst.img") + "' :: | grep -q HELLO"), 0);
  EXPECT_EQ(Shell("mtype -i '" + Path("dst.img") + "' ::HELLO.TXT | grep -q 'hello, diskette'"), 0);
  EXPECT_TRUE(TmpIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormatBinaryTest, ::testing::ValuesIn(testing::kFormats),
                         testing::FormatName);

TEST_F(BinaryTest, ATargetOfAnotherFormatTakesTheSourcesSize) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 720"), 0);
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("t.img") + "' 1440"), 0);
  const Result r = Run("--drive A=s.img --drive B=t.img --batch A: B: /S");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Formatting while copying"), std::string::npos);
  // 720 * 1024 bytes. The target began with 1440 * 1024 = 1474560, so the run must have cut the
  // existing file down and not just overwritten its first half.
  EXPECT_EQ(fs::file_size(Path("t.img")), 737280u);
  EXPECT_EQ(Shell("cmp '" + Path("s.img") + "' '" + Path("t.img") + "'"), 0);
}

// A target formatted on the fly takes the source's size, smaller or larger.
TEST_F(BinaryTest, ARawTargetOfAnotherFurtherFormatShrinksOrGrowsToTheSource) {
  // The first pair shrinks the target, from 2880 KB to 1680 KB; the other two make it grow, from
  // 720 KB to 2880 KB and from 1440 KB to 1722 KB.
  struct Case {
    uint16_t source, target;
  } cases[] = {{1680, 2880}, {2880, 720}, {1722, 1440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " KB onto " + std::to_string(c.target) + " KB");
    const testing::Format& source = testing::FormatOf(c.source);
    // Both images go before each case, so that neither the source nor the target keeps the size of
    // the case before.
    fs::remove(Path("s.img"));
    fs::remove(Path("t.img"));
    ASSERT_EQ(Shell(testing::FatCommand(source, Path("s.img"))), 0);
    ASSERT_EQ(Shell(testing::FatCommand(testing::FormatOf(c.target), Path("t.img"))), 0);
    // Both drives are 2.88 MB ones because a 1.44 MB drive cannot read a 2880 KB diskette, as the
    // next test shows.
    const Result r = Run(
        "--drive A=s.img --drive B=t.img --drive-type A=2880 --drive-type B=2880 --batch A: B:");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Formatting while copying"), std::string::npos);
    EXPECT_EQ(fs::file_size(Path("t.img")), source.Bytes());
    EXPECT_EQ(Shell("cmp '" + Path("s.img") + "' '" + Path("t.img") + "'"), 0);
    EXPECT_EQ(Shell("fsck.fat -n '" + Path("t.img") + "'"), 0);
  }
}

// A diskette in a drive that cannot run its rate ends as a 1.44 MB diskette
// in a 720 KB drive does: the program's own error at cylinder 0.
TEST_F(BinaryTest, AFurtherFormatInADriveThatCannotHoldItEndsAtCylinderZero) {
  // The error tells which side failed. Where the source drive cannot read the diskette, it is a
  // missing address mark; where the source can be read but the target drive cannot hold the
  // format, it is a bad media type. So 2880 KB gives the first from a 1440 KB drive, and the
  // second from a 2880 KB drive to a 1440 KB one.
  struct Case {
    uint16_t source;
    const char* sourceDrive;
    const char* targetDrive;
    const char* error;
  } cases[] = {
      {1440, "720", "720", "Address mark not found (Cylinder: 0, Head: 0)"},
      {1680, "720", "720", "Address mark not found (Cylinder: 0, Head: 0)"},
      {2880, "1440", "1440", "Address mark not found (Cylinder: 0, Head: 0)"},
      {2880, "2880", "1440", "Bad media type (Cylinder: 0, Head: 0)"},
      {1680, "1440", "720", "Bad media type (Cylinder: 0, Head: 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " KB from a " + c.sourceDrive + " KB drive to a " +
                 c.targetDrive + " KB drive");
    // Only the source is removed: each case expects that t.img was never made, so there is none to
    // clear.
    fs::remove(Path("s.img"));
    ASSERT_EQ(Shell(testing::FatCommand(testing::FormatOf(c.source), Path("s.img"))), 0);
    const Result r = Run(std::string("--drive A=s.img --drive B=t.img --drive-type A=") +
                         c.sourceDrive + " --drive-type B=" + c.targetDrive + " --batch A: B:");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.out.ends_with("Error: " + std::string(c.error) + "\n")) << r.out;
    EXPECT_FALSE(fs::exists(Path("t.img")));
    EXPECT_TRUE(TmpIsEmpty());
  }
}

TEST_F(BinaryTest, ProgressLinesKeepTheirLoneReturns) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 360"), 0);
  const Result r = Run("--drive A=s.img --drive B=t.img --batch A: B: /S");
  EXPECT_EQ(r.code, 0);
  // A track side of 9 sectors is 4.5 KB, and both figures are cut down, not rounded: 4.5 of 360 KB
  // shows as 4 kb (1%), and 9 KB, which is 2.5%, as 9 kb (2%).
  EXPECT_NE(r.out.find(
                "(Capacity: 360 kb)\n\n\r  Reading...      4 kb (1%)\r  Reading...      9 kb (2%)"),
            std::string::npos);
  EXPECT_EQ(r.out.find("\r\n"), std::string::npos);
  EXPECT_EQ(r.out.find('\a'), std::string::npos);
}

TEST_F(BinaryTest, PipedKeysAndTheirEnd) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 720"), 0);
  // One drive with a stack of two images plays both source and target. The keys reach the program
  // as standard input: a space for each of the two diskette prompts, then n to decline another
  // copy.
  Result r = Run("--drive A=s.img,t.img A: A: /S", "  n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Shell("cmp '" + Path("s.img") + "' '" + Path("t.img") + "'"), 0);
  // A single space answers only the first prompt. The end of the input at the next one must end
  // the run with code 1, not leave it waiting or count as a key.
  r = Run("--drive A=s.img,u.img A: A: /S", " ");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "mirrox: no more keys to type: the program waited for one\n");
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(BinaryTest, ABatchCopyAbandonedAtAProtectedTarget) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 720"), 0);
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("ro.img") + "' 720"), 0);
  ::chmod(Path("ro.img").c_str(), 0444);
  // The contents are kept from before the run, so that the comparison at the end catches even a
  // partial write to the protected image.
  const std::string before = Text(Path("ro.img"));
  const Result r = Run("--drive A=s.img --drive B=ro.img --batch A: B:");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Target diskette is write-protected\n\nPress any key when ready . . .\n"),
            std::string::npos);
  EXPECT_EQ(Text(Path("ro.img")), before);
  EXPECT_TRUE(TmpIsEmpty());
}

// Every existing image of a /M stack is held open for its lock; a soft limit on
// open files below the stack's length is lifted to the hard one, not a failure.
TEST_F(BinaryTest, AMultipleCopyOutgrowsTheSoftLimitOnOpenFiles) {
  // Must stay above the soft limit of 24 set below, or the run would pass without having to raise
  // it.
  constexpr int kTargets = 40;
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 360"), 0);
  const auto name_of = [](int i) {
    std::string name = "t";
    name += std::to_string(i);
    return name += ".img";
  };
  std::string stack;
  for (int i = 1; i <= kTargets; ++i) {
    const std::string name = name_of(i);
    // The label makes each target differ from s.img beforehand, so the comparison at the end can
    // only pass if the image was really written.
    ASSERT_EQ(Shell("mkfs.fat -C -n OTHER '" + Path(name) + "' 360"), 0);
    if (!stack.empty()) stack += ',';
    stack += name;
  }
  // Tool is used in place of Run because the limit has to be set in the shell that starts the
  // binary. -S lowers the soft limit alone, which leaves the process free to raise it again. The
  // binary's own output is thrown away, so a good run gives exactly "0:". TMPDIR is not the
  // private one here.
  EXPECT_EQ(Tool("cd '" + work.path().string() + "' && ulimit -S -n 24 && '" + MIRROX_BINARY +
                 "' --drive A=s.img --drive B=" + stack + " --batch /M A: B: >/dev/null 2>&1"),
            "0:");
  for (int i = 1; i <= kTargets; ++i) EXPECT_EQ(Text(Path(name_of(i))), Text(Path("s.img"))) << i;
}

// A script that sends the screen elsewhere still learns why a run failed: one
// line on standard error with the program's own message.
TEST_F(BinaryTest, EveryWayARunEndsTellsItsReasonOnStandardError) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 720"), 0);
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("ro.img") + "' 720"), 0);
  ::chmod(Path("ro.img").c_str(), 0444);
  const struct {
    const char* how;
    std::string arguments;
    std::string keys;
    int code;
    std::string error;
  } cases[] = {
      {"a copy made", "--drive A=s.img --drive B=t.img --batch A: B:", "", 0,
       "mirrox: copied A: s.img -> B: t.img (720 KB)\n"},
      {"Escape, then Y", "--drive A=s.img --drive B=t.img A: B:", "\x1by", 1,
       "mirrox: quit after Escape\n"},
      {"a DOS switch error", "--drive A=s.img --drive B=t.img A: B: /Z", "", 2,
       "mirrox: /Z: no such DOS switch (--help lists them)\n"},
      {"no target drive", "--drive A=s.img --batch A: B:", "", 1,
       "mirrox: Target drive does not exist\n"},
      {"a write-protected target", "--drive A=s.img --drive B=ro.img --batch A: B:", "", 1,
       "mirrox: B: ro.img: Target diskette is write-protected\n"},
      {"the keys ran out", "--drive A=s.img --drive B=t.img A: B:", "", 1,
       "mirrox: no more keys to type: the program waited for one\n"},
      // A missing source file is a typo, not a blank diskette: nothing is written.
      {"a missing source", "--drive A=typo.img --drive B=t.img --batch A: B:", "", 2,
       "mirrox: A: typo.img: No such file or directory\n"},
      {"more sources than targets",
       "--drive A=s.img,ro.img,x.img --drive B=t.img,u.img --batch A: B:", "", 2,
       "mirrox: A: x.img: no cycle could copy it: 3 source images, 2 target images in B:\n"},
      {"a station's tally", "--repeat --drive A=s.img --drive B=t.img A: B:", "", 0,
       "mirrox: copied A: s.img -> B: t.img (720 KB)\nmirrox: copies made: 1, failed: 0\n"},
      {"a spare target", "--drive A=s.img --drive B=t.img,u.img --batch A: B:", "", 0,
       "mirrox: copied A: s.img -> B: t.img (720 KB)\nmirrox: not used: B: u.img\n"},
      {"a missing source in the stack", "--drive A=s.img,u.img,typo.img,t.img --batch A: A:", "", 2,
       "mirrox: copied A: s.img -> A: u.img (720 KB)\n"
       "mirrox: A: typo.img: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove(Path("t.img"));
    const Result r = Run(c.arguments, c.keys);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.error);
    if (c.code == 2) {
      EXPECT_FALSE(std::filesystem::exists(Path("t.img")));
    }
  }
}

// A log of a run is its lines: each progress line once, in its last state,
// the prompts as they were answered, and no bell.
TEST_F(BinaryTest, QuietOutputIsALogOfLines) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 360"), 0);
  const Result r = Run("--quiet --drive A=s.img,t.img A: A: /V /C /A0", "  n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.out.find('\a'), std::string::npos);
  // Each text has a newline at both ends, so it matches only a whole line; a progress state
  // followed by another on the same line would not pass.
  for (const char* line :
       {"\nPress any key when ready . . .\n", "\n  Reading...    360 kb (100%)\n",
        "\n  Writing...    360 kb (100%)\n", "\n  Comparing...  360 kb (100%)\n",
        "\nCopy another diskette (Y/N)? n\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  // A logged starting state would show that lines are written before they reach their last state.
  EXPECT_EQ(r.out.find("kb (0%)"), std::string::npos) << r.out;
  EXPECT_EQ(Shell("cmp '" + Path("s.img") + "' '" + Path("t.img") + "'"), 0);
}

// The short form: copy SRC DST [DST...] is drive A: with the source, B: with
// the targets, a batch run, a multi copy where there are several.
TEST_F(BinaryTest, TheShortFormCopiesAsDdWould) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 720"), 0);
  Result r = Run("copy s.img c.img /V --quiet");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "mirrox: copied A: s.img -> B: c.img (720 KB, verified)\n");
  EXPECT_EQ(Shell("cmp '" + Path("s.img") + "' '" + Path("c.img") + "'"), 0);
  r = Run("--drive-type B=720 copy s.img c1.img 'c,2.img'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "mirrox: copied A: s.img -> B: c1.img (720 KB)\n"
            "mirrox: copied A: s.img -> B: c,2.img (720 KB)\n");
  EXPECT_NE(r.out.find("Copy no. 2 has been made"), std::string::npos) << r.out;
  EXPECT_EQ(Shell("cmp '" + Path("s.img") + "' '" + Path("c,2.img") + "'"), 0);
  // File names where the DOS command line takes drives: the program's syntax
  // error, and how to say it instead; nothing is written.
  r = Run("s.img new.img /V");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("Syntax error: S.IMG"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "mirrox: s.img is a file, not a drive: say --drive A=s.img --drive B=new.img A: B: "
            "/V, or mirrox copy s.img new.img /V\n");
  EXPECT_FALSE(fs::exists(Path("new.img")));
  EXPECT_TRUE(TmpIsEmpty());
}

// A mistake is named, on standard error, before anything is written.
TEST_F(BinaryTest, MistakesAreNamedBeforeAnythingIsWritten) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 720"), 0);
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("r.img") + "' 720"), 0);
  const struct {
    const char* what;
    std::string arguments;
    std::string error;
    bool screen;  // the program ran and showed its usage text
  } cases[] = {
      {"an unknown short option", "-x --drive A=s.img --drive B=t.img A: B:",
       "mirrox: unknown option -x (see --help)\n", false},
      {"a count after a blank", "--rescue 3 --drive A=s.img --drive B=t.img A: B:",
       "mirrox: --rescue 3: the count is given as --rescue=3\n", false},
      {"an unknown DOS switch", "--drive A=s.img --drive B=t.img --batch A: B: /Q",
       "mirrox: /Q: no such DOS switch (--help lists them)\n", true},
      {"readings without a rescue", "--drive A=s.img --readings A=r.img --drive B=t.img A: B:",
       "mirrox: --readings A=...: further readings are taken only with --rescue\n", false},
      {"a map without a raw target", "--map t.map --drive A=s.img --drive B=t.imd --batch A: B:",
       "mirrox: --map t.map: no target in B: is a raw image, the only kind a mapfile is written "
       "for\n",
       false},
      {"a map in one drive without a raw target", "--map t.map --drive A=s.img,t.imd --batch A: A:",
       "mirrox: --map t.map: no target in A: is a raw image, the only kind a mapfile is written "
       "for\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out.empty(), !c.screen) << r.out;
    for (const char* name : {"t.img", "t.imd", "t.map"})
      EXPECT_FALSE(fs::exists(Path(name))) << name;
    EXPECT_TRUE(TmpIsEmpty());
  }
  // A map for a raw target among others is taken.
  const Result r = Run("--map t.map --drive A=s.img,t.img --batch A: A:");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(Path("t.map")));
}

// A rescue's side line of exactly 80 columns, in plain output: its line end
// is written once, and the next line follows as the program writes it.
TEST_F(BinaryTest, ALineOfEightyColumnsIsFollowedByNoEmptyLine) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 2880"), 0);
  std::ofstream(Path("s.map")) << testing::ScatteredDamageMap();
  const Result r =
      Run("--rescue=0 --source-map s.img=s.map --drive-type A=2880 --drive-type B=2880 "
          "--drive A=s.img --drive B=t.img --batch A: B: /S");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.out.find("(100%)\n - Track 79, Head 1: sectors 1, 3, 5, 7, 9, 11 and 12 more lost "
                       "(CRC data error)\n\nInsert SOURCE diskette in drive A: for another "
                       "reading\n"),
            std::string::npos)
      << r.out;
}

// The shares are parts of 160 track sides: 6 in memory are 3.75%, printed as 3.7%, and 154 in the
// buffer file are 96.25%, printed as 96.3%.
TEST_F(BinaryTest, ABufferFileInAFixedDirectoryIsGoneAfterTheRun) {
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("s.img") + "' 1440"), 0);
  fs::create_directories(Path("d"));
  const Result r =
      Run("--memory 64 --ems 0 --fixed D=d --drive A=s.img --drive B=t.img --batch "
          "A: B: /B D:\\MIRROX.BUF");
  EXPECT_EQ(r.code, 0) << r.err;
  // 6 of 160 track sides in 64 KB of memory, the rest in the buffer file.
  EXPECT_NE(r.out.find("Memory: 3.7%   EMS: 0.0%   Disk: 96.3%"), std::string::npos);
  // The disk share above shows that the buffer file was in use, so an empty directory means that
  // it was removed, not that it was never made.
  EXPECT_TRUE(fs::is_empty(Path("d")));
  EXPECT_EQ(Shell("cmp '" + Path("s.img") + "' '" + Path("t.img") + "'"), 0);
}

}  // namespace
}  // namespace mirrox
