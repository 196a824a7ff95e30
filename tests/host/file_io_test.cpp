/*
 * Checks the file helpers and ReplaceFile on real files, mostly in a temporary directory of each
 * test's own. A test lays out its files with Put, makes the call, then reads the outcome back with
 * Text and lists the directory with Names to catch leftovers. Refusals are compared by their full
 * reason, so a changed wording fails here too. The tests share no files, but they do rely on the
 * system: /proc must be there, and the ownership test runs only as root.
 */
#include "host/files/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "host/files/replace_file.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty text
// also proves that the file exists.
std::string Text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the bytes are in the file before the next call looks at it.
void Put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Nothing but the names the test made: no temporary file is left.
std::set<std::string> Names(const fs::path& directory) {
  std::set<std::string> names;
  // Does not descend: a subdirectory appears as one name, and a symbolic link under its own name.
  // The set makes the order of the listing irrelevant.
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Two interruptions and a success make three calls. Any other error must end the loop at the first
// call with errno intact, since callers build their reason from it.
TEST(RetriedTest, ACallInterruptedBySignalsIsMadeAgain) {
  int calls = 0;
  const int result = Retried([&] {
    if (++calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(calls, 3);
  calls = 0;
  const int failed = Retried([&] {
    ++calls;
    errno = EIO;
    return -1;
  });
  EXPECT_EQ(failed, -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(calls, 1);
}

// The limit is inclusive: 5000 bytes pass at 5000 and fail at 4999. The second read uses the same
// descriptor, so the refusal must come wherever the first read left the file position.
TEST(ReadWholeTest, ReadsToTheEndAndRefusesAFileBeyondTheLimit) {
  testing::TempDir dir;
  Put(dir.path() / "f", std::string(5000, 'x'));
  const Result<int> fd = OpenFile((dir.path() / "f").string(), O_RDONLY);
  ASSERT_TRUE(fd);
  const Result<std::vector<uint8_t>> whole = ReadWhole(*fd, 5000);
  ASSERT_TRUE(whole) << whole.Reason();
  EXPECT_EQ(whole->size(), 5000u);
  EXPECT_EQ(ReadWhole(*fd, 4999).Reason(), "more than 4999 bytes");
  EXPECT_TRUE(CloseFile(*fd));
}

// A kernel's table tells no size (st_size 0) and may pass a page; a file
// beyond the limit and a missing one are refused with their reasons.
TEST(ReadTextTest, ReadsTablesOfNoSizeAndRefusesWhatItCannotRead) {
  testing::TempDir dir;
  // 12305 bytes: three pages and a part of a fourth, so neither a single page-sized read nor whole
  // pages only would return it all.
  const std::string pages(3 * 4096 + 17, 'y');
  Put(dir.path() / "f", pages);
  const Result<std::string> whole = ReadText((dir.path() / "f").string(), pages.size());
  ASSERT_TRUE(whole) << whole.Reason();
  EXPECT_EQ(*whole, pages);
  EXPECT_EQ(ReadText((dir.path() / "f").string(), pages.size() - 1).Reason(),
            "more than " + std::to_string(pages.size() - 1) + " bytes");
  EXPECT_EQ(ReadText((dir.path() / "none").string(), 10).Reason(), "No such file or directory");
  const Result<std::string> mounts = ReadText("/proc/self/mountinfo", size_t{1} << 22);
  ASSERT_TRUE(mounts) << mounts.Reason();
  // The table is read twice, so this holds as long as nothing is mounted or unmounted in between.
  EXPECT_EQ(*mounts, Text("/proc/self/mountinfo"));
}

// A run of blanks separates words without making empty ones, while an empty line still makes an
// empty row: the last case gives a, nothing, b. A closing newline adds no row, and a last line
// without one still counts. The rows are views into the text, which must outlive them.
TEST(RowsOfTest, SplitsLinesIntoWordsAtSpacesAndTabs) {
  using Rows = std::vector<std::vector<std::string_view>>;
  const struct {
    const char* text;
    Rows rows;
  } cases[] = {
      {"", {}},
      {"36 35 0:21 / /proc rw - proc proc rw\n",
       {{"36", "35", "0:21", "/", "/proc", "rw", "-", "proc", "proc", "rw"}}},
      {"1: FLOCK  ADVISORY\tWRITE\n2: -> FLOCK",
       {{"1:", "FLOCK", "ADVISORY", "WRITE"}, {"2:", "->", "FLOCK"}}},
      {"  a  \n\n\tb", {{"a"}, {}, {"b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RowsOf(c.text), c.rows);
  }
}

// Covers the full mode, not just the read and write bits: 04755 must come out as 0755. A read-only
// old file (0444) is replaced as well and stays read-only.
TEST(ReplaceFileTest, TheNewFileTakesTheOldOnesOwnerAndPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file of another user";
  testing::TempDir dir;
  struct Case {
    mode_t old_mode;
    mode_t new_mode;
  };
  // Set-user-ID and set-group-ID are never carried over; the rest is.
  const Case cases[] = {{04755, 0755}, {02750, 0750}, {0600, 0600}, {0444, 0444}};
  for (const Case& c : cases) {
    // Printed in decimal, so a failure in the 04755 case is labelled 2541.
    SCOPED_TRACE(c.old_mode);
    const fs::path file = dir.path() / "disk.imd";
    fs::remove(file);
    Put(file, "old");
    // The owner is set before the mode because chown may clear the set-user-ID and set-group-ID
    // bits. The other way round, the first two cases could pass with nothing left to strip.
    ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.old_mode), 0);
    const Result<> replaced = ReplaceFile(file.string(), Bytes("new"));
    ASSERT_TRUE(replaced) << replaced.Reason();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
    EXPECT_EQ(info.st_mode & 07777, c.new_mode);
    EXPECT_EQ(Text(file), "new");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"disk.imd"});
  }
}

TEST(ReplaceFileTest, SymbolicLinksAreFollowedAndHardLinksRefused) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "sub");
  Put(d / "sub/real.imd", "old");
  // The targets are relative to the directory of the link, not to the working directory, so
  // following the chain has to resolve each step from where its link lies.
  fs::create_symlink("sub/real.imd", d / "first.imd");
  fs::create_symlink("first.imd", d / "second.imd");  // a chain of two
  fs::create_symlink("sub/made.imd", d / "dangling.imd");
  Put(d / "twice.imd", "old");
  fs::create_hard_link(d / "twice.imd", d / "other-name.imd");

  ASSERT_TRUE(ReplaceFile((d / "second.imd").string(), Bytes("new")));
  EXPECT_TRUE(fs::is_symlink(d / "second.imd"));
  EXPECT_TRUE(fs::is_symlink(d / "first.imd"));
  EXPECT_EQ(Text(d / "sub/real.imd"), "new");

  // A link to a file that does not exist yet creates that file, as long as its directory is there.
  // The link lost.imd below points into a missing directory and is refused.
  ASSERT_TRUE(ReplaceFile((d / "dangling.imd").string(), Bytes("made")));
  EXPECT_TRUE(fs::is_symlink(d / "dangling.imd"));
  EXPECT_EQ(Text(d / "sub/made.imd"), "made");

  // A new file put under one name would leave the other name with the old contents, so the call
  // refuses and both keep theirs.
  const Result<> refused = ReplaceFile((d / "twice.imd").string(), Bytes("new"));
  EXPECT_EQ(refused.Reason(),
            "it has 2 hard links; a diskette file with several names is never written");
  EXPECT_EQ(Text(d / "twice.imd"), "old");
  EXPECT_EQ(Text(d / "other-name.imd"), "old");

  fs::create_symlink("nowhere/x.imd", d / "lost.imd");
  EXPECT_EQ(ReplaceFile((d / "lost.imd").string(), Bytes("x")).Reason(), "no such directory");
  EXPECT_EQ(Names(d), (std::set<std::string>{"sub", "first.imd", "second.imd", "dangling.imd",
                                             "twice.imd", "other-name.imd", "lost.imd"}));
  // The real files lie in sub, so a leftover could be there as well as beside the links.
  EXPECT_EQ(Names(d / "sub"), (std::set<std::string>{"real.imd", "made.imd"}));
}

TEST(ReplaceFileTest, AnAbandonedReplacementKeepsTheOldFileAndLeavesNothing) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "disk.imd";
  Put(file, "old");
  // The last argument is asked whether to give up; here it says yes, though the new contents are
  // complete.
  const Result<> abandoned = ReplaceFile(file.string(), Bytes("new"), [] { return true; });
  EXPECT_EQ(abandoned.Reason(), "the run was ended before the file was replaced");
  EXPECT_EQ(Text(file), "old");
  const Result<> refused =
      ReplaceFile((dir.path() / "gone.imd").string(), Bytes("new"), [] { return true; });
  EXPECT_FALSE(refused);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"disk.imd"});
}

// Pieces of every size against the block the writer gathers: the file holds
// them in order whatever way they cross the block's edges; a producer that
// fails keeps the old file and leaves no temporary one.
TEST(ReplaceFileTest, ProducedPiecesMakeTheFileInOrderAndAFailingProducerKeepsTheOldOne) {
  // The sizes below are built around this block. In the second case 65534 bytes come before the
  // piece of 5, so two of its bytes fill the block and three begin the next.
  constexpr size_t kBlock = 64 * 1024;
  const struct {
    const char* what;
    std::vector<size_t> pieces;
  } cases[] = {
      {"nothing", {}},
      {"small pieces across a block's edge", {kBlock - 3, 1, 5, 9000}},
      {"a piece larger than a block first", {3 * kBlock + 1, 2}},
      {"a large piece after a small one", {7, 2 * kBlock, 0, kBlock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path file = dir.path() / "disk.imd";
    std::string expected;
    const Result<> made = ReplaceFile(file.string(), [&](const ByteSink& out) -> Result<> {
      for (size_t size : c.pieces) {
        std::vector<uint8_t> piece(size);
        // expected grows only after this loop, so a piece is one repeated letter chosen by its
        // starting offset: the 7 bytes at offset 0 are 'a', the piece at offset 7 is 'h'. Pieces
        // out of order or cut short then show in the comparison.
        for (uint8_t& byte : piece) byte = static_cast<uint8_t>('a' + expected.size() % 23);
        for (uint8_t byte : piece) expected.push_back(static_cast<char>(byte));
        out(piece);
      }
      return {};
    });
    ASSERT_TRUE(made) << made.Reason();
    EXPECT_EQ(Text(file), expected);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"disk.imd"});
  }
  testing::TempDir dir;
  const fs::path file = dir.path() / "disk.imd";
  Put(file, "old");
  const Result<> failed = ReplaceFile(file.string(), [](const ByteSink& out) -> Result<> {
    // Two whole blocks go out before the failure, so it comes after more data than one block can
    // hold back. The producer's own reason must reach the caller unchanged.
    out(std::vector<uint8_t>(2 * kBlock, 'x'));
    return Failure{"a track too fast for the format"};
  });
  EXPECT_EQ(failed.Reason(), "a track too fast for the format");
  EXPECT_EQ(Text(file), "old");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"disk.imd"});
}

TEST(ReplaceFileTest, ANewFileTakesTheUmasksPermissions) {
  testing::TempDir dir;
  // The umask belongs to the whole process, so it is restored before the first assertion that
  // could leave the test. 0666 without the bits of 027 gives the 0640 expected below.
  const mode_t mask = ::umask(027);
  const Result<> made = ReplaceFile((dir.path() / "new.imd").string(), Bytes("new"));
  ::umask(mask);
  ASSERT_TRUE(made) << made.Reason();
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "new.imd").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace mirrox::host
