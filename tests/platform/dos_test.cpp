/*
 * Checks the DOS services of the emulated PC: path expansion, drive queries, file handles, volume
 * labels and the program's command tail and environment. The path functions work on strings alone,
 * while the other tests go through the Dos object of a whole test machine. File calls return an
 * error code and pass handles and byte counts back by reference. Volume labels are looked up on
 * the medium in the machine's diskette drive, so those tests insert an image first.
 */
#include "platform/dos.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/dos_path.h"
#include "platform/memory_file_store.h"
#include "platform/memory_medium.h"
#include "support/images.h"
#include "support/test_pc.h"

namespace mirrox::platform {
namespace {

TEST(DosPathTest, ExpandsByTheDosRules) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"MIRROX.BUF", "C:\\MIRROX.BUF"},
      {"c:\\temp\\x.buf", "C:\\TEMP\\X.BUF"},
      {"D:X.BUF", "D:\\X.BUF"},
      {"\\A\\.\\B\\..\\C", "C:\\A\\C"},
      {"..\\..\\..\\ETC\\PASSWD", "C:\\ETC\\PASSWD"},
      {"A:\\\\\\X", "A:\\X"},
      {"C:/TMP/Y", "C:\\TMP\\Y"},
      {"", "C:\\"},
      {"A:", "A:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The arguments are the default drive and the current directory. A path without a drive gets
    // C:, and ".." at the root stays at the root, so surplus ones vanish.
    EXPECT_EQ(ExpandPath(c.path, 'C', "\\"), c.expected);
  }
  // A relative path starts from the current directory: ".." removes SUB from \DIR\SUB and X is
  // added to \DIR.
  EXPECT_EQ(ExpandPath("..\\X", 'C', "\\DIR\\SUB"), "C:\\DIR\\X");
}

TEST(DosPathTest, SplitsIntoDirectoryNameAndExtension) {
  // The directory keeps its closing backslash and the extension its dot, so joining the parts
  // gives the path again.
  const SplitPathResult parts = SplitPath("C:\\TEMP\\MIRROX.BUF");
  EXPECT_EQ(parts.directory, "C:\\TEMP\\");
  EXPECT_EQ(parts.name, "MIRROX");
  EXPECT_EQ(parts.extension, ".BUF");
  EXPECT_EQ(SplitPath("X").directory, "");
}

class DosTest : public ::testing::Test {
 protected:
  testing::TestPc t;
  Dos& dos = t.pc.dos;
};

TEST_F(DosTest, RemovableQueryPerDriveLetter) {
  // Starts at a value that is neither answer, so the 0 below must have been written by the call. 0
  // stands for removable and 1 for fixed.
  uint16_t ax = 9;
  EXPECT_TRUE(dos.IoctlIsRemovable(1, ax));
  EXPECT_EQ(ax, 0);
  EXPECT_TRUE(dos.IoctlIsRemovable(3, ax));
  EXPECT_EQ(ax, 1);
  EXPECT_FALSE(dos.IoctlIsRemovable(26, ax));
  EXPECT_EQ(dos.GetExtendedError(), kInvalidDrive);
  // This set counts drives from 0 but the query counts from 1, so entry 1 is asked for as drive 2.
  dos.fixedMediaDrives.insert(1);  // a hard disk given as diskette drive B:
  EXPECT_TRUE(dos.IoctlIsRemovable(2, ax));
  EXPECT_EQ(ax, 1);
}

TEST_F(DosTest, AFullDiskGivesAShortCount) {
  // The store holds 1000 bytes: the first write takes 700, the second the remaining 300 and the
  // third none. A full disk still returns 0, so a caller learns of it only by comparing moved with
  // the size it asked for.
  dos.MapFixedDrive(3, std::make_unique<MemoryFileStore>(1000));
  uint16_t handle = 0, moved = 0;
  ASSERT_EQ(dos.CreateFile("D:\\BIG", handle), 0);
  std::vector<uint8_t> data(700, 7);
  EXPECT_EQ(dos.WriteFile(handle, data.data(), 700, moved), 0);
  EXPECT_EQ(moved, 700);
  EXPECT_EQ(dos.WriteFile(handle, data.data(), 700, moved), 0);
  EXPECT_EQ(moved, 300);
  EXPECT_EQ(dos.WriteFile(handle, data.data(), 700, moved), 0);
  EXPECT_EQ(moved, 0);
  dos.CloseFile(handle);
}

TEST_F(DosTest, FilesOnDiskettesAndUnknownDrivesAreRefused) {
  uint16_t handle = 0;
  EXPECT_EQ(dos.CreateFile("A:\\X.BUF", handle), kAccessDenied);
  EXPECT_EQ(dos.CreateFile("Q:\\X.BUF", handle), kInvalidDrive);
  EXPECT_EQ(dos.GetExtendedError(), kInvalidDrive);
  // The control character is joined on separately because in one literal the B would be read as
  // another hex digit of the escape.
  EXPECT_EQ(dos.CreateFile(std::string("C:\\A") + '\x01' + "B", handle), kPathNotFound);
}

TEST_F(DosTest, TheEmsDeviceOpensExactlyWhenADriverIsLoaded) {
  uint16_t handle = 0;
  EXPECT_EQ(dos.OpenFile("EMMXXXX0", kOpenRead, handle), 0);
  EXPECT_EQ(dos.CloseFile(handle), 0);
  // A second machine, set up with 0 as its second figure, has no EMS driver, so the device name is
  // looked for like a file and not found.
  testing::TestPc without({576 * 1024, 0});
  EXPECT_EQ(without.pc.dos.OpenFile("EMMXXXX0", kOpenRead, handle), kFileNotFound);
}

TEST_F(DosTest, VolumeLabelOfMkfsImages) {
  struct Case {
    const char* label;
    const char* expected;
  } cases[] = {{"ABCDEFGHIJK", "ABCDEFGH.IJK"}, {"BACKUP", "BACKUP"}, {"AB      CDE", "AB.CDE"}};
  // A label is 11 characters, 8 for the name and 3 for the extension. A dot goes in only when
  // there is an extension, and padding is dropped, so "AB      CDE" becomes "AB.CDE".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto image = testing::MkfsImage(1440, std::string("-n '") + c.label + "'");
    ASSERT_FALSE(image.empty()) << "mkfs.fat is needed";
    t.pc.bios.Insert(0, std::make_unique<MemoryMedium>(MemoryMedium::FromImage(image, 2, 18)));
    std::string name;
    EXPECT_EQ(dos.FindFirst("A:\\*.*", Dos::kVolumeLabelAttribute, name), 0);
    EXPECT_EQ(name, c.expected);
  }
  const auto unlabelled = testing::MkfsImage(720, "");
  t.pc.bios.Insert(0, std::make_unique<MemoryMedium>(MemoryMedium::FromImage(unlabelled, 2, 9)));
  std::string name;
  EXPECT_EQ(dos.FindFirst("A:\\*.*", Dos::kVolumeLabelAttribute, name), kNoMoreFiles);
  t.pc.bios.Eject(0);
  // With no diskette the search must fail; which error it gives is left open.
  EXPECT_NE(dos.FindFirst("A:\\*.*", Dos::kVolumeLabelAttribute, name), 0);
}

TEST_F(DosTest, TheLabelIsReadWithTheDosOwnParameters) {
  // The machine's table stops at sector 15; DOS reads sector by sector anyway.
  const auto image = testing::MkfsImage(1440, "-n LATE");
  ASSERT_FALSE(image.empty());
  t.pc.bios.Insert(0, std::make_unique<MemoryMedium>(MemoryMedium::FromImage(image, 2, 18)));
  std::string name;
  EXPECT_EQ(dos.FindFirst("A:\\*.*", Dos::kVolumeLabelAttribute, name), 0);
  EXPECT_EQ(name, "LATE");
}

TEST_F(DosTest, CommandTailAndEnvironmentInThePrefix) {
  // The first byte of the tail is its length. 200 characters are cut to 127, which together with
  // the length byte fills the 128 bytes DOS reserves for it.
  dos.SetCommandTail(std::string(200, 'x'));
  EXPECT_EQ(dos.CommandTail()[0], 127);
  dos.SetEnvironment({"A=1", "MIRROX=/C"});
  // Each string ends with a zero, and one more zero closes the block.
  const std::vector<uint8_t> expected = {'A', '=', '1', 0,   'M', 'I', 'R', 'R',
                                         'O', 'X', '=', '/', 'C', 0,   0};
  EXPECT_EQ(dos.EnvironmentBlock(), expected);
}

}  // namespace
}  // namespace mirrox::platform
