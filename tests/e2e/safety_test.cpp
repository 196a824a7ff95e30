// The built mirrox as a careless or hostile caller runs it: nothing of the
// user's is lost or overwritten, no failure ends with 0, and every way of
// stopping it leaves nothing behind.

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "e2e/binary_run.h"

namespace mirrox {
namespace {

namespace fs = std::filesystem;

// A file's bytes and its modification time, to show it was not touched.
struct Snapshot {
  std::string bytes;
  int64_t mtime_ns = -1;
  bool operator==(const Snapshot&) const = default;
};

class SafetyTest : public BinaryTest {
 protected:
  SafetyTest() {
    // A source full of data, so that a track side left unwritten shows.
    EXPECT_EQ(Shell("mkfs.fat -C -n SOURCE '" + Path("src.img") +
                    "' 1440 && head -c 1400000 "
                    "/dev/urandom >'" +
                    Path("data") + "' && mcopy -i '" + Path("src.img") + "' '" + Path("data") +
                    "' ::DATA"),
              0);
    source = Take("src.img");
  }
  Snapshot Take(const std::string& name) const {
    struct stat info {};
    if (::lstat(Path(name).c_str(), &info) != 0) return {};
    // Only a regular file is read: opening a FIFO would wait for a writer.
    const std::string bytes = S_ISREG(info.st_mode) ? Text(Path(name)) : std::string();
    return {bytes, int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
  }
  void ExpectSourceUntouched() const { EXPECT_TRUE(Take("src.img") == source); }
  // Everything gone from the work directory but the source.
  void Reset() {
    for (const char* name : {"t.img", "t.imd", "o.img", "trace.txt", "keys", "out.txt"}) {
      fs::remove(Path(name));
    }
    fs::remove_all(tmp);
    fs::create_directories(tmp);
  }
  // The target as an earlier run left it: another diskette copied to it.
  void CopyAnotherDisketteTo(const std::string& target) const {
    ASSERT_EQ(Shell("(cd '" + work.path().string() +
                    "' && rm -f o.img && mkfs.fat -C -n OTHER o.img 1440 && '" + MIRROX_BINARY +
                    "' --drive A=o.img --drive B=" + target + " --batch A: B:)"),
              0);
  }
  // No hidden temporary file, no private directory; the source as it was.
  void ExpectNothingLeft() const {
    for (const auto& entry : fs::directory_iterator(work.path())) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    EXPECT_TRUE(TmpIsEmpty());
    ExpectSourceUntouched();
  }
  // Runs a whole shell line in the work directory; gives its exit code. Leaks
  // are looked for elsewhere: the leak checker cannot work under strace.
  int Script(const std::string& line) const {
    const std::string command =
        "cd '" + work.path().string() + "' && TMPDIR='" + tmp.string() + "' M='" + MIRROX_BINARY +
        "' ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" bash -c '" + line + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Snapshot source;
};

TEST_F(SafetyTest, AClosedStandardOutputIsNotTakenByTheTarget) {
  fs::create_directories(tmp);
  EXPECT_EQ(Script("\"$M\" --drive A=src.img,new.img --batch A: A: >&- 2>err.txt"), 0);
  EXPECT_EQ(Text(Path("new.img")), source.bytes);
  EXPECT_EQ(Text(Path("err.txt")), "mirrox: copied A: src.img -> A: new.img (1440 KB)\n");
  ExpectSourceUntouched();
}

TEST_F(SafetyTest, TheBufferFileNeverTakesAFileOfSomeoneElse) {
  struct Case {
    const char* what;
    const char* make;  // a shell line that plants what /B names, in folder d
    const char* name;  // what /B names there
    const char* drives;
  };
  const Case cases[] = {
      {"the source image", "cp src.img d/SRC.IMG", "SRC.IMG",
       "--drive A=d/SRC.IMG --drive B=t.img"},
      {"the target image", "cp src.img d/T.IMG", "T.IMG", "--drive A=src.img --drive B=d/T.IMG"},
      {"a file of the user's", "echo keep >d/KEEP.TXT", "KEEP.TXT",
       "--drive A=src.img --drive B=t.img"},
      {"a link to another file", "echo victim >victim && ln -s ../victim d/MIRROX.BUF",
       "MIRROX.BUF", "--drive A=src.img --drive B=t.img"},
      {"a device node", "mknod d/NODE c 1 3", "NODE", "--drive A=src.img --drive B=t.img"},
      {"a FIFO", "mkfifo d/FIFO", "FIFO", "--drive A=src.img --drive B=t.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Path("d"));
    fs::remove(Path("t.img"));
    fs::create_directories(Path("d"));
    ASSERT_EQ(Shell(std::string("cd '") + work.path().string() + "' && " + c.make), 0);
    const std::string planted = std::string("d/") + c.name;
    const Snapshot before = Take(planted);
    const Snapshot victim = Take("victim");
    const Result r = Run(std::string("--memory 15 --ems 0 --fixed D=d ") + c.drives +
                         " --batch A: B: /B D:\\\\" + c.name);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Error: Cannot write to the buffer file"), std::string::npos) << r.out;
    EXPECT_TRUE(Take(planted) == before);
    EXPECT_TRUE(Take("victim") == victim);
    EXPECT_TRUE(TmpIsEmpty());
    ExpectSourceUntouched();
  }
}

TEST_F(SafetyTest, OneFileGivenToTheDrivesTwiceIsRefused) {
  ASSERT_EQ(
      Shell("cd '" + work.path().string() + "' && ln -s src.img link.img && ln src.img hard.img"),
      0);
  for (const char* other : {"src.img", "./src.img", "link.img", "hard.img"}) {
    SCOPED_TRACE(other);
    const Result r = Run(std::string("--drive A=src.img --drive B=") + other + " --batch A: B: /F");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string("mirrox: drive B: ") + other +
                         ": the same file is given to the drives twice\n");
    EXPECT_EQ(r.out, "");
    ExpectSourceUntouched();
  }
  const Result stacked = Run("--drive A=src.img,t.img,src.img --batch /M A: A:");
  EXPECT_EQ(stacked.code, 2);
  EXPECT_FALSE(fs::exists(Path("t.img")));
}

TEST_F(SafetyTest, HostOptionsThatWouldBeLostAreRefused) {
  struct Case {
    std::string arguments;
    std::string error;
  };
  const Case cases[] = {
      {"--drive B=x.img --drive B=y.img A: B:",
       "mirrox: --drive B=... is given twice; each drive letter once\n"},
      {"--drive A=src.img A: B: " + std::string(120, 'x') + " /V /C",
       "mirrox: the DOS command line has 132 characters; DOS passes at most 127\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(SafetyTest, ACompareThatFoundDifferencesFailsTheRun) {
  ASSERT_EQ(Shell("mkfs.fat -C -n OTHER '" + Path("t.img") + "' 1440"), 0);
  fs::create_directories(tmp);
  // The 20th write of the track sides claims success but writes nothing.
  const int code = Script(
      "strace -o /dev/null -e trace=pwrite64 -e inject=pwrite64:retval=9216:when=20 "
      "\"$M\" --drive A=src.img --drive B=t.img --batch A: B: /C >out.txt 2>err.txt");
  EXPECT_EQ(code, 1);
  const std::string out = Text(Path("out.txt"));
  EXPECT_NE(out.find(" - Error found on Track"), std::string::npos) << out;
  EXPECT_NE(out.find("Error(s) found during compare"), std::string::npos);
  EXPECT_EQ(Text(Path("err.txt")),
            "mirrox: copied A: src.img -> B: t.img (1440 KB, compared: differences)\n"
            "mirrox: Error(s) found during compare\n");
  ExpectSourceUntouched();
}

// A run held in a system call, so that a signal finds it at a chosen place.
class HeldRunTest : public SafetyTest {
 protected:
  // Starts the run slowed at `syscall`, signals it once `calls` of them went by
  // (0: once it waits for a key), and gives its exit code.
  // Held from the `calls`th call on, a second a call by default: the run
  // cannot finish before the signal however loaded the machine, and the calls
  // before it go at full speed.
  int SignalledRun(const std::string& syscall, int calls, const char* signal,
                   std::string delay = "") {
    fs::create_directories(tmp);
    const bool at_prompt = calls == 0;
    if (delay.empty()) delay = ":delay_enter=1000000:when=" + std::to_string(calls) + "+";
    const std::string held = at_prompt ? ""
                                       : "strace -o trace.txt " + traced + "-e trace=" + syscall +
                                             " -e inject=" + syscall + delay + " ";
    const std::string arrived = at_prompt ? "grep -q \"Press any key\" out.txt"
                                          : "test $(cat trace.txt 2>/dev/null | grep -c " +
                                                syscall + ") -ge " + std::to_string(calls);
    // At the prompt the keys come from a pipe that stays open and empty; in a
    // pass the operator answers.
    const std::string keys = at_prompt ? "<keys" : "--batch";
    return Script("mkfifo keys && exec 3<>keys; " + held + "\"$M\" --memory 15 --ems 0 " + drives +
                  " A: B: " + keys +
                  " >out.txt 2>err.txt & run=$!; "
                  "for i in $(seq 1000); do " +
                  arrived + " && break; sleep 0.01; done; " + arrived +
                  " || { kill -KILL $run; exit 99; }; "
                  "pid=$(pgrep -P $run -x mirrox || echo $run); kill -" +
                  signal +
                  " $pid; "
                  "wait $run");
  }
  std::string drives = "--drive A=src.img --drive B=t.img";
  std::string traced;  // strace's -P option: only the calls on that file
};

TEST_F(HeldRunTest, SignalsEndTheRunThroughItsExitChain) {
  struct Case {
    const char* signal;
    int number;
    const char* where;
    std::string syscall;
    int calls;
  };
  const Case cases[] = {
      {"TERM", SIGTERM, "at the prompt", "", 0},
      {"TERM", SIGTERM, "in the read pass", "pread64", 8},
      {"TERM", SIGTERM, "in the write pass", "pwrite64", 10},
      {"HUP", SIGHUP, "in the read pass", "pread64", 8},
      {"QUIT", SIGQUIT, "in the write pass", "pwrite64", 10},
      {"INT", SIGINT, "in the read pass", "pread64", 8},
      {"USR1", SIGUSR1, "in the write pass", "pwrite64", 10},
      {"ALRM", SIGALRM, "at the prompt", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("SIG") + c.signal + " " + c.where);
    for (const char* name : {"t.img", "trace.txt", "keys", "out.txt"}) fs::remove(Path(name));
    fs::remove_all(tmp);
    // The shell's way: 128 + the signal's number.
    EXPECT_EQ(SignalledRun(c.syscall, c.calls, c.signal), 128 + c.number);
    // A target begun is named with what became of it: this one the run made.
    const std::string removed =
        c.syscall == "pwrite64" ? "mirrox: B: t.img: removed, it was not finished\n" : "";
    EXPECT_EQ(Text(Path("err.txt")), removed + "mirrox: ended by SIG" + c.signal + "\n");
    // No buffer file and no private directory are left, whatever was under way.
    EXPECT_TRUE(TmpIsEmpty());
    ExpectSourceUntouched();
  }
}

// The image is kept in the buffer file, so the write pass reads it: holding
// those reads holds the write pass, whatever the target's kind. The 80th read
// is well inside the write pass also under the sanitizers, whose start-up
// reads some 40 times more.
TEST_F(HeldRunTest, AnUnfinishedCopyNeverStandsAsOne) {
  struct Case {
    const char* what;
    const char* target;
    bool existing;
    const char* fault;  // injected instead of a signal; none: SIGTERM
    std::string error;
    bool kept = true;  // the old file as it was: an image is written in place
  };
  const std::string signalled = "mirrox: ended by SIGTERM\n";
  const Case cases[] = {
      {"a new image, a signal", "t.img", false, nullptr,
       "mirrox: B: t.img: removed, it was not finished\n" + signalled},
      {"an image overwritten, a signal", "t.img", true, nullptr,
       "mirrox: B: t.img: left incomplete\n" + signalled, false},
      {"a new ImageDisk file, a signal", "t.imd", false, nullptr,
       "mirrox: B: t.imd: removed, it was not finished\n" + signalled},
      {"an ImageDisk file overwritten, a signal", "t.imd", true, nullptr,
       "mirrox: B: t.imd: not saved: the copy was not finished; the file is as it was\n" +
           signalled},
      {"a new image, an error", "t.img", false, "read:error=EIO:when=10",
       "mirrox: B: t.img: removed, it was not finished\n"
       "mirrox: Read error from the buffer file\n"},
      {"an ImageDisk file overwritten, an error", "t.imd", true, "read:error=EIO:when=10",
       "mirrox: B: t.imd: not saved: the copy was not finished; the file is as it was\n"
       "mirrox: Read error from the buffer file\n"},
  };
  // The buffer file in a folder of the test's, so that only its reads count.
  traced = "-P '" + Path("buffer/MIRROX.BUF") + "' ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::remove_all(Path("buffer"));
    fs::create_directories(Path("buffer"));
    const std::string target = c.target;
    if (c.existing) CopyAnotherDisketteTo(target);
    const Snapshot before = Take(target);
    drives = "--fixed D=buffer --drive A=src.img --drive B=" + target + " /B D:\\\\MIRROX.BUF";
    if (c.fault) {
      EXPECT_EQ(
          Script("strace -o /dev/null " + traced + "-e trace=read -e inject=" + c.fault +
                 " \"$M\" --memory 15 --ems 0 " + drives + " --batch A: B: >out.txt 2>err.txt"),
          1);
      EXPECT_NE(Text(Path("out.txt")).find("Error: Read error from the buffer file"),
                std::string::npos);
    } else {
      EXPECT_EQ(SignalledRun("read", 10, "TERM"), 128 + SIGTERM);
    }
    EXPECT_EQ(Text(Path("err.txt")), c.error);
    // The old file as it was, or no file at all; and nothing else beside it.
    EXPECT_EQ(Take(target) == before, c.kept);
    EXPECT_EQ(fs::exists(Path(target)), c.existing);
    ExpectNothingLeft();
  }
}

// The save of an ImageDisk file flushes the new file before the rename and its
// directory after it; a signal at each keeps the old file or the new one.
TEST_F(HeldRunTest, ASignalDuringTheSaveKeepsTheOldFileOrTheNewOne) {
  struct Case {
    const char* what;
    const char* delay;  // the flush held
    const char* error;
    bool replaced;
  };
  const Case cases[] = {
      {"before the rename", ":delay_enter=2000000:when=1",
       "mirrox: B: t.imd: not saved: the run was ended before the file was replaced\n", false},
      {"after the rename", ":delay_enter=2000000:when=2",
       "mirrox: copied A: src.img -> B: t.imd (1440 KB)\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    CopyAnotherDisketteTo("t.imd");
    const Snapshot before = Take("t.imd");
    drives = "--drive A=src.img --drive B=t.imd";
    EXPECT_EQ(SignalledRun("fsync", 1, "TERM", c.delay), 128 + SIGTERM);
    EXPECT_EQ(Text(Path("err.txt")), std::string(c.error) + "mirrox: ended by SIGTERM\n");
    EXPECT_EQ(Take("t.imd") == before, !c.replaced);
    if (c.replaced) {
      EXPECT_EQ(Shell("(cd '" + work.path().string() +
                      "' && '" MIRROX_BINARY
                      "' --drive A=t.imd --drive B=back.img --batch A: B: && cmp back.img "
                      "src.img)"),
                0);
    }
    ExpectNothingLeft();
  }
}

// A run killed between the save's link and its rename leaves the new file
// under a hidden name beside the old one; the next save to that name removes
// it. A hidden file that a run still holds, or one of another pattern, stays.
TEST_F(SafetyTest, AStrayTemporaryFileOfAKilledRunIsRemovedByTheNextSave) {
  struct Case {
    const char* what;
    const char* target;
    const char* report;  // --report FILE, or none
    const char* stray;   // the file left beside it
  };
  const Case cases[] = {
      {"an ImageDisk target", "t.imd", "", "t.imd"},
      {"a report", "t.img", "--report r.json ", "r.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::remove(Path("r.json"));
    CopyAnotherDisketteTo(c.target);
    std::ofstream(Path("r.json")) << "{}\n";
    const std::string run = "\"$M\" " + std::string(c.report) +
                            "--drive A=src.img --drive B=" + c.target + " --batch A: B: ";
    EXPECT_EQ(Script("strace -o /dev/null -e trace=renameat -e inject=renameat:signal=KILL " + run +
                     ">out.txt 2>err.txt"),
              128 + SIGKILL);
    const std::string pattern = std::string(".") + c.stray + ".mirrox.";
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(work.path())) {
      if (entry.path().filename().string().starts_with(pattern)) {
        hidden.push_back(entry.path().filename().string());
      }
    }
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].size(), pattern.size() + 6) << hidden[0];
    // Another run's file, which it holds locked, and files of the user's.
    const std::string held = pattern + "abc123";
    const std::string users = std::string(".") + c.stray + ".backup";
    std::ofstream(Path(held)) << "held";
    std::ofstream(Path(users)) << "mine";
    EXPECT_EQ(Script("flock " + held + " sh -c \": >locked; exec sleep 30\" & holder=$!; " +
                     "for i in $(seq 1000); do test -e locked && break; sleep 0.01; done; " + run +
                     ">out.txt 2>err.txt; code=$?; kill $(pgrep -P $holder) $holder; wait; "
                     "rm locked; exit $code"),
              0)
        << Text(Path("err.txt"));
    EXPECT_FALSE(fs::exists(Path(hidden[0])));
    EXPECT_EQ(Text(Path(held)), "held");
    EXPECT_EQ(Text(Path(users)), "mine");
    fs::remove(Path(held));
    fs::remove(Path(users));
    EXPECT_EQ(Shell("(cd '" + work.path().string() + "' && '" MIRROX_BINARY "' --drive A=" +
                    c.target + " --drive B=back.img --batch A: B: && cmp back.img src.img)"),
              0);
    fs::remove(Path("back.img"));
    fs::remove(Path("r.json"));
    ExpectNothingLeft();
  }
}

TEST_F(SafetyTest, ASourceThatChangesWhileItIsReadEndsTheRun) {
  struct Case {
    const char* what;
    const char* change;  // done to the source once a third of it is read
    const char* error;
  };
  const Case cases[] = {
      {"shrunk", "truncate -s 700K copy.img",
       "mirrox: A: copy.img: its size changed while it was read, from 1474560 to 716800 bytes\n"},
      {"written", "printf x | dd of=copy.img bs=1 seek=1000000 conv=notrunc status=none",
       "mirrox: A: copy.img: it was changed while it was read\n"},
      // Only the time of change tells this one.
      {"written, its modification time put back",
       "touch -r copy.img ref && printf x | dd of=copy.img bs=1 seek=1000000 conv=notrunc "
       "status=none && touch -r ref copy.img",
       "mirrox: A: copy.img: it was changed while it was read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Path("t.img"));
    fs::remove(Path("trace.txt"));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    fs::copy_file(Path("src.img"), Path("copy.img"), fs::copy_options::overwrite_existing);
    const int code = Script(
        "strace -o trace.txt -e trace=pread64 -e inject=pread64:delay_enter=20000 \"$M\" "
        "--drive A=copy.img --drive B=t.img --batch A: B: >out.txt 2>err.txt & run=$!; "
        "for i in $(seq 1000); do test $(cat trace.txt 2>/dev/null | grep -c pread64) -ge 8 "
        "&& break; sleep 0.01; done; " +
        std::string(c.change) + "; wait $run");
    EXPECT_EQ(code, 1);
    EXPECT_NE(Text(Path("out.txt")).find("Error: CRC data error (Cylinder: "), std::string::npos)
        << Text(Path("out.txt"));
    // The host's reason, then the program's error that it caused.
    const std::string err = Text(Path("err.txt"));
    EXPECT_TRUE(err.starts_with(std::string(c.error) + "mirrox: CRC data error (Cylinder: "))
        << err;
    EXPECT_FALSE(fs::exists(Path("t.img")));
    EXPECT_TRUE(TmpIsEmpty());
  }
  ExpectSourceUntouched();
}

// Once the source has been read, /C's compare is what looks at it again: a
// byte changed before the compare reaches its track is a difference, found
// and told as the program tells one, and the copy holds the source as read.
TEST_F(SafetyTest, ASourceChangedAfterItsReadIsACompareDifference) {
  fs::create_directories(tmp);
  fs::copy_file(Path("src.img"), Path("copy.img"), fs::copy_options::overwrite_existing);
  // The reads of the source in a run without /C: the compare's first read
  // comes next, and is held while a byte of track 20 changes.
  const std::string traced = "strace -P \"$PWD/copy.img\" -e trace=pread64 ";
  const int code = Script(
      traced +
      "-o dry.txt \"$M\" --drive A=copy.img --drive B=u.img --batch A: B: "
      ">/dev/null 2>&1; rm -f u.img; first=$(( $(grep -c \"^pread64(\" dry.txt) + 1 )); " +
      traced +
      "-o trace.txt -e inject=pread64:delay_enter=1000000:when=$first..$((first+2)) \"$M\" "
      "--drive A=copy.img --drive B=t.img --batch A: B: /C >out.txt 2>err.txt & run=$!; "
      "for i in $(seq 1000); do test -s trace.txt && test $(grep -c pread64 trace.txt) -ge $first "
      "&& break; sleep 0.01; done; "
      "printf x | dd of=copy.img bs=1 seek=368740 conv=notrunc status=none; wait $run");
  EXPECT_EQ(code, 1);
  const std::string out = Text(Path("out.txt"));
  EXPECT_NE(out.find("  Comparing...  369 kb (25%) - Error found on Track 20, Head 0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nError(s) found during compare\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
  EXPECT_EQ(Text(Path("err.txt")),
            "mirrox: copied A: copy.img -> B: t.img (1440 KB, compared: differences)\n"
            "mirrox: Error(s) found during compare\n");
  EXPECT_EQ(Text(Path("t.img")), source.bytes);
  EXPECT_TRUE(TmpIsEmpty());
  ExpectSourceUntouched();
}

// A name re-pointed while the run goes (a link switched to the source, a
// directory link switched to the source's directory) never leads a write
// there: before the first byte, the file a target would write is the one that
// went in and no other diskette of the run, or the run ends as a host error
// with one line on what became of the name, and nothing is written.
TEST_F(SafetyTest, ANameRePointedDuringTheRunNeverLeadsAWriteElsewhere) {
  struct Case {
    const char* what;
    const char* make;      // the files besides src.img, src.imd and o.img, in a shell line
    const char* drives;    // and the DOS command line
    const char* re_point;  // done while the run waits for its first key
    const char* keys;
    std::string error;
    std::vector<std::string> kept;  // files that end as they were
    size_t writes = 0;              // write passes before the refusal
  };
  const Case cases[] = {
      {"a raw target linked to an ImageDisk source",
       "cp o.img copy.img",
       "--drive A=src.imd --drive B=copy.img A: B:",
       "ln -sf src.imd copy.img",
       " ",
       "mirrox: B: copy.img: its name now leads to src.imd, another diskette of this run; "
       "nothing is written\n",
       {"src.imd"}},
      {"an ImageDisk target linked to a raw source",
       "cp src.imd copy.imd",
       "--drive A=src.img --drive B=copy.imd A: B:",
       "ln -sf src.img copy.imd",
       " ",
       "mirrox: B: copy.imd: its name now leads to src.img, another diskette of this run; "
       "nothing is written\n",
       {"src.img"}},
      {"a directory link switched to the source's, formatting",
       "mkdir d e && cp src.img d/t.img && cp o.img e/t.img && ln -s e lnk",
       "--drive A=d/t.img --drive B=lnk/t.img A: B: /F",
       "ln -sfn d lnk",
       " ",
       "mirrox: B: lnk/t.img: its name now leads to d/t.img, another diskette of this run; "
       "nothing is written\n",
       {"d/t.img", "e/t.img"}},
      {"an ImageDisk target's directory link switched",
       "mkdir d e && cp src.img d/t.img && cp src.imd e/t.imd && ln -s e lnk",
       "--drive A=d/t.img --drive B=lnk/t.imd A: B:",
       "ln -sfn d lnk",
       " ",
       "mirrox: B: lnk/t.imd: its name no longer leads to the file that went in; nothing is "
       "written\n",
       {"d/t.img", "e/t.imd"}},
      {"a later target linked to the first source before it went in",
       "cp src.img s2.img && cp o.img t2.img",
       "--drive A=src.img,s2.img --drive B=t1.img,t2.img A: B:",
       "ln -sf src.img t2.img",
       " y ",
       "mirrox: copied A: src.img -> B: t1.img (1440 KB)\n"
       "mirrox: B: t2.img: its name now leads to src.img, another diskette of this run; "
       "nothing is written\n",
       {"src.img", "s2.img"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const char* name :
         {"d", "e", "lnk", "copy.img", "copy.imd", "src.imd", "s2.img", "t1.img", "t2.img"}) {
      fs::remove_all(Path(name));
    }
    ASSERT_EQ(
        Shell("cd '" + work.path().string() + "' && mkfs.fat -C -n OTHER o.img 1440 && '" +
              MIRROX_BINARY + "' --drive A=src.img --drive B=src.imd --batch A: B: && " + c.make),
        0);
    std::map<std::string, std::string> before;
    for (const std::string& name : c.kept) before[name] = Text(Path(name));
    EXPECT_EQ(Script("mkfifo keys && exec 3<>keys; \"$M\" " + std::string(c.drives) +
                     " <keys 3>&- >out.txt 2>err.txt & run=$!; "
                     "for i in $(seq 1000); do grep -q \"Press any key\" out.txt && break; "
                     "sleep 0.01; done; " +
                     c.re_point + "; printf \"" + c.keys + "\" >&3; exec 3>&-; wait $run"),
              2);
    EXPECT_EQ(Text(Path("err.txt")), c.error);
    for (const std::string& name : c.kept) EXPECT_EQ(Text(Path(name)), before[name]) << name;
    const std::string out = Text(Path("out.txt"));
    size_t writes = 0;
    const std::string written = "Writing...   1440 kb (100%)";
    for (size_t at = out.find(written); at != std::string::npos; at = out.find(written, at + 1)) {
      ++writes;
    }
    EXPECT_EQ(writes, c.writes) << out;
    EXPECT_TRUE(TmpIsEmpty());
    ExpectSourceUntouched();
  }
}

// The same in the read pass of a run that takes a real drive's time: the
// target's name linked to the ImageDisk source once the target is in its
// drive (held open).
TEST_F(SafetyTest, ATargetLinkedToTheSourceInTheReadPassIsNotWritten) {
  fs::create_directories(tmp);
  fs::remove(Path("copy.img"));
  const std::string small = "mkfs.fat -C -M 0xFE -g 1/8 ";
  ASSERT_EQ(Shell("cd '" + work.path().string() + "' && " + small + "-n SMALL s.img 160 && " +
                  small + "-n OTHER copy.img 160 && '" + MIRROX_BINARY +
                  "' --drive A=s.img --drive B=src.imd --batch A: B:"),
            0);
  const std::string archive = Text(Path("src.imd"));
  EXPECT_EQ(Script("\"$M\" --timing real --drive A=src.imd --drive B=copy.img --batch A: B: "
                   ">out.txt 2>err.txt & run=$!; "
                   "for i in $(seq 1000); do ls -l /proc/$run/fd 2>/dev/null | grep -q copy.img "
                   "&& break; sleep 0.01; done; ln -sf src.imd copy.img; wait $run"),
            2);
  EXPECT_EQ(Text(Path("err.txt")),
            "mirrox: B: copy.img: its name now leads to src.imd, another diskette of this run; "
            "nothing is written\n");
  EXPECT_EQ(Text(Path("src.imd")), archive);
  EXPECT_NE(Text(Path("out.txt")).find("  Reading...    160 kb (100%)"), std::string::npos);
  EXPECT_TRUE(TmpIsEmpty());
}

// One rule for links, whatever the kind of file: a symbolic link is followed
// to the file it names, which is written (made when missing); a file with
// several hard links is a write-protected diskette.
TEST_F(SafetyTest, LinksFollowOneRuleForEveryKindOfFile) {
  struct Case {
    const char* what;
    const char* make;  // what link.EXT is, in a shell line; sub/real.EXT holds another diskette
    bool real_exists;
    bool written;
  };
  const Case cases[] = {
      {"a symbolic link", "ln -s sub/real.EXT link.EXT", true, true},
      {"a dangling symbolic link", "ln -s sub/real.EXT link.EXT", false, true},
      {"a hard link", "ln sub/real.EXT link.EXT", true, false},
  };
  for (const std::string kind : {"img", "imd"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind + ": " + c.what);
      Reset();
      fs::remove_all(Path("sub"));
      fs::remove(Path("link." + kind));
      fs::create_directories(Path("sub"));
      if (c.real_exists) CopyAnotherDisketteTo("sub/real." + kind);
      std::string make = c.make;
      for (size_t at; (at = make.find("EXT")) != std::string::npos;) make.replace(at, 3, kind);
      ASSERT_EQ(Shell("cd '" + work.path().string() + "' && " + make), 0);
      const Snapshot before = Take("sub/real." + kind);
      const Result r = Run("--drive A=src.img --drive B=link." + kind + " --batch A: B:");
      if (c.written) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "mirrox: copied A: src.img -> B: link." + kind + " (1440 KB)\n");
        EXPECT_TRUE(fs::is_symlink(Path("link." + kind)));
        EXPECT_EQ(
            Shell("(cd '" + work.path().string() + "' && '" MIRROX_BINARY "' --drive A=sub/real." +
                  kind + " --drive B=back.img --batch A: B: && cmp back.img src.img)"),
            0);
        fs::remove(Path("back.img"));
      } else {
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("Target diskette is write-protected"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "mirrox: B: link." + kind +
                             ": it has 2 hard links; a diskette file with several names is never "
                             "written\nmirrox: B: link." +
                             kind + ": Target diskette is write-protected\n");
        EXPECT_TRUE(Take("sub/real." + kind) == before);
        EXPECT_EQ(fs::hard_link_count(Path("link." + kind)), 2u);
      }
      // No temporary file beside the file the link names.
      for (const auto& entry : fs::directory_iterator(Path("sub"))) {
        EXPECT_EQ(entry.path().filename(), "real." + kind);
      }
      ExpectNothingLeft();
    }
  }
}

// A log that takes both streams reads in the order things happened: what the
// screen showed before the host's line on standard error comes before it, and
// the screen's reaction after it, though standard output is not sent at every
// track side.
TEST_F(SafetyTest, BothStreamsInOneLogKeepTheirOrder) {
  Reset();
  fs::remove(Path("link.img"));
  CopyAnotherDisketteTo("t.img");
  ASSERT_EQ(Shell("cd '" + work.path().string() + "' && ln t.img link.img"), 0);
  const std::string log = Tool("cd '" + work.path().string() + "' && TMPDIR='" + tmp.string() +
                               "' '" MIRROX_BINARY
                               "' --drive A=src.img --drive B=link.img "
                               "--batch A: B:");
  const size_t read = log.find("  Reading...   1440 kb (100%)\n");
  const size_t refused = log.find("mirrox: B: link.img: it has 2 hard links");
  const size_t protected_line = log.find("\nTarget diskette is write-protected\n");
  ASSERT_NE(read, std::string::npos) << log;
  ASSERT_NE(refused, std::string::npos) << log;
  ASSERT_NE(protected_line, std::string::npos) << log;
  EXPECT_TRUE(log.starts_with("1:")) << log;
  EXPECT_LT(read, refused) << log;
  EXPECT_LT(refused, protected_line) << log;
  fs::remove(Path("link.img"));
  ExpectNothingLeft();
}

// A log of both streams, a file or a pipe, and a signal in the read pass
// (the run kept at a real drive's pace so that the signal finds it there):
// the line that names the signal begins on a line of its own, below the
// progress line as it stood.
TEST_F(SafetyTest, TheSignalsLineBeginsOnALineOfItsOwnInALogOfBothStreams) {
  const std::string run = "\"$M\" --timing real --drive A=src.img --drive B=t.img --batch A: B:";
  const std::string read =
      "for i in $(seq 2000); do grep -q Reading log.txt && break; sleep 0.01; done; ";
  const struct {
    const char* how;
    const char* signal;
    std::string script;
  } cases[] = {
      {"a file", "INT", run + " >log.txt 2>&1 & pid=$!; " + read + "kill -INT $pid; wait $pid"},
      {"a pipe", "TERM",
       "{ " + run + " 2>&1 & echo $! >pid.txt; wait $!; echo $? >status.txt; } | cat >log.txt & " +
           read + "kill -TERM $(cat pid.txt); wait; exit $(cat status.txt)"},
  };
  const std::regex ended(
      R"(\r  Reading\.\.\. +\d+ kb \(\d+%\)\nmirrox: ended by SIG(INT|TERM)\n$)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Reset();
    EXPECT_EQ(Script(c.script), 128 + (c.signal[0] == 'I' ? SIGINT : SIGTERM));
    const std::string log = Text(Path("log.txt"));
    EXPECT_TRUE(std::regex_search(log, ended)) << log;
    EXPECT_NE(log.find(std::string("mirrox: ended by SIG") + c.signal), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Path("t.img")));
    ExpectNothingLeft();
  }
}

// A file of another user, rewritten by root, stays theirs; a set-user-ID bit
// does not come back on a file written anew.
TEST_F(SafetyTest, AFileOfAnotherUserKeepsItsOwnerAndLosesItsSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file of another user";
  struct Case {
    const char* name;
    mode_t after;  // an image is written in place: its mode stays
  };
  for (const Case& c : {Case{"t.img", 06755}, Case{"t.imd", 0755}}) {
    SCOPED_TRACE(c.name);
    Reset();
    CopyAnotherDisketteTo(c.name);
    ASSERT_EQ(::chown(Path(c.name).c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(Path(c.name).c_str(), 06755), 0);
    const Result r = Run(std::string("--drive A=src.img --drive B=") + c.name + " --batch A: B:");
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(::stat(Path(c.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
    EXPECT_EQ(info.st_mode & 07777, c.after);
    ExpectNothingLeft();
  }
}

// The registry reads the first bytes of each file once, at the start; a read
// that fails there or later never turns an ImageDisk file into a raw image.
TEST_F(SafetyTest, AFailedReadNeverChangesTheKindOfAFile) {
  // The loader reads twice, then each file's first bytes, then the archive whole.
  for (int when = 3; when <= 8; ++when) {
    SCOPED_TRACE("the " + std::to_string(when) + "th read fails");
    Reset();
    CopyAnotherDisketteTo("t.imd");
    const Snapshot before = Take("t.imd");
    const int code =
        Script("strace -o /dev/null -e trace=pread64 -e inject=pread64:error=EIO:when=" +
               std::to_string(when) +
               " \"$M\" --drive A=src.img --drive B=t.imd --batch A: B: "
               ">out.txt 2>err.txt");
    EXPECT_EQ(Text(Path("t.imd")).substr(0, 4), "IMD ");
    if (code == 0) {
      EXPECT_EQ(Shell("(cd '" + work.path().string() +
                      "' && '" MIRROX_BINARY
                      "' --drive A=t.imd --drive B=back.img --batch A: B: && cmp back.img "
                      "src.img)"),
                0);
      fs::remove(Path("back.img"));
    } else {
      // Refused at the start, or mounted as unreadable: the screen's
      // write-protect line, and the reason on standard error.
      EXPECT_TRUE(code == 1 || code == 2) << code;
      if (code == 1) {
        EXPECT_NE(Text(Path("out.txt")).find("Target diskette is write-protected"),
                  std::string::npos);
        EXPECT_EQ(Text(Path("err.txt"))
                      .rfind("mirrox: B: t.imd: cannot be read: Input/output error\n", 0),
                  0u)
            << Text(Path("err.txt"));
      } else {
        EXPECT_EQ(Text(Path("err.txt")).rfind("mirrox: drive ", 0), 0u) << Text(Path("err.txt"));
      }
      EXPECT_TRUE(Take("t.imd") == before);
    }
    ExpectNothingLeft();
  }
}

// Two programs on one file: a run never writes a file that another holds, nor
// reads one that another run is writing; it says so and ends before writing.
TEST_F(SafetyTest, AFileThatAnotherProgramHoldsIsNeitherWrittenNorRead) {
  const std::string writing =
      "strace -o /dev/null -e trace=pwrite64 -e inject=pwrite64:delay_enter=100000 \"$M\" "
      "--drive A=src.img --drive B=t.img --batch A: B: >/dev/null 2>&1";
  struct Case {
    const char* what;
    std::string holder;  // in the background while the run goes
    const char* drives;
    std::string error;  // the line up to the holder's process number
    const char* holder_name;
  };
  const Case cases[] = {
      {"a run reading what another writes", writing, "--drive A=t.img --drive B=u.img",
       "mirrox: drive A: t.img: in use by another program (process ", "mirrox"},
      {"two runs writing one image", writing, "--drive A=src.img --drive B=t.img",
       "mirrox: drive B: t.img: in use by another program (process ", "mirrox"},
      {"a reader of the image being written", "flock -s t.img sleep 30",
       "--drive A=src.img --drive B=t.img", "mirrox: B: t.img: in use by another program (process ",
       "flock"},
      {"a reader of the ImageDisk file being written", "flock -s t.imd sleep 30",
       "--drive A=src.img --drive B=t.imd", "mirrox: B: t.imd: in use by another program (process ",
       "flock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::remove(Path("u.img"));
    CopyAnotherDisketteTo("t.img");
    CopyAnotherDisketteTo("t.imd");
    const Snapshot image = Take("t.img");
    const Snapshot archive = Take("t.imd");
    const int code = Script(c.holder + " & holder=$!; sleep 1; \"$M\" " + c.drives +
                            " --batch A: B: >out.txt 2>err.txt; code=$?; "
                            "kill $(pgrep -P $holder) $holder; wait; exit $code");
    EXPECT_EQ(code, 2);
    const std::string err = Text(Path("err.txt"));
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << err;
    EXPECT_NE(err.find(std::string(", ") + c.holder_name + ")\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(Text(Path("out.txt")).find("Writing"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("u.img")));
    if (c.holder == writing) continue;  // the holder wrote the image itself
    EXPECT_TRUE(Take("t.img") == image);
    EXPECT_TRUE(Take("t.imd") == archive);
    ExpectNothingLeft();
  }
}

// Two runs onto one new ImageDisk name: the first claims it when its target
// goes in (made empty and locked), so the second is refused as for an image,
// and the first's copy stands; a run that claimed the name and did not
// finish leaves no file.
TEST_F(HeldRunTest, ANewArchiveNameIsClaimedByOneRun) {
  Reset();
  ASSERT_EQ(Shell("cd '" + work.path().string() + "' && mkfs.fat -C -n OTHER b.img 1440"), 0);
  const std::string held =
      "strace -o /dev/null -e trace=pread64 -e inject=pread64:delay_enter=100000 \"$M\" "
      "--drive A=src.img --drive B=t.imd --batch A: B: >out.txt 2>err.txt & first=$!; ";
  const int code = Script(held +
                          "for i in $(seq 1000); do test -e t.imd && break; sleep 0.01; done; "
                          "\"$M\" --drive A=b.img --drive B=t.imd --batch A: B: >out2.txt "
                          "2>err2.txt; second=$?; wait $first; echo $? >first.txt; exit $second");
  EXPECT_EQ(code, 2);
  const std::string refused = "mirrox: drive B: t.imd: in use by another program (process ";
  EXPECT_EQ(Text(Path("err2.txt")).substr(0, refused.size()), refused) << Text(Path("err2.txt"));
  EXPECT_EQ(Text(Path("out2.txt")), "");
  EXPECT_EQ(Text(Path("first.txt")), "0\n");
  EXPECT_EQ(Text(Path("err.txt")), "mirrox: copied A: src.img -> B: t.imd (1440 KB)\n");
  EXPECT_EQ(Shell("(cd '" + work.path().string() +
                  "' && '" MIRROX_BINARY
                  "' --drive A=t.imd --drive B=back.img --batch A: B: && cmp back.img src.img)"),
            0);
  fs::remove(Path("back.img"));
  // Ended in its read pass, the run removes the name it claimed.
  Reset();
  drives = "--drive A=src.img --drive B=t.imd";
  EXPECT_EQ(SignalledRun("pread64", 8, "TERM"), 128 + SIGTERM);
  EXPECT_EQ(Text(Path("err.txt")), "mirrox: ended by SIGTERM\n");
  EXPECT_FALSE(fs::exists(Path("t.imd")));
  ExpectNothingLeft();
}

// The screen and the keys go through standard output, input and error: none
// of their files is ever a diskette, however the drive names it.
TEST_F(SafetyTest, AStandardStreamIsNeverADiskette) {
  struct Case {
    const char* line;  // the run, its streams redirected
    const char* error;
    const char* untouched;  // a stream's file, which stays as the shell left it
  };
  const Case cases[] = {
      {"\"$M\" --drive A=src.img --drive B=/dev/stdout --batch A: B: >out.img 2>err.txt",
       "mirrox: drive B: /dev/stdout: the same file as standard output\n", "out.img"},
      {"\"$M\" --drive A=src.img --drive B=log.img --batch A: B: >log.img 2>err.txt",
       "mirrox: drive B: log.img: the same file as standard output\n", "log.img"},
      {"ln -s log.img link.img && \"$M\" --drive A=src.img --drive B=link.img --batch A: B: "
       ">log.img 2>err.txt",
       "mirrox: drive B: link.img: the same file as standard output\n", "log.img"},
      {"\"$M\" --drive A=src.img --drive B=t.img --batch A: B: >>src.img 2>err.txt",
       "mirrox: drive A: src.img: the same file as standard output\n", "src.img"},
      {"cp src.img in.img && \"$M\" --drive A=src.img --drive B=/proc/self/fd/0 A: B: <in.img "
       "2>err.txt",
       "mirrox: drive B: /proc/self/fd/0: the same file as standard input\n", "in.img"},
      // Standard error takes not even the line.
      {"\"$M\" --drive A=src.img --drive B=e.img --batch A: B: >out.txt 2>e.img", "", "e.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Reset();
    for (const char* name : {"out.img", "log.img", "link.img", "in.img", "e.img", "err.txt"}) {
      fs::remove(Path(name));
    }
    EXPECT_EQ(Script(std::string(c.line) + "; code=$?; stat -c %s%Y " + c.untouched +
                     " >after.txt; exit $code"),
              2);
    EXPECT_EQ(Text(Path("err.txt")), c.error);
    // What the shell made of the file (its size and time) is all it holds.
    EXPECT_EQ(Text(Path(c.untouched)).size(),
              std::string(c.untouched) == "src.img"  ? source.bytes.size()
              : std::string(c.untouched) == "in.img" ? source.bytes.size()
                                                     : 0u);
    EXPECT_FALSE(fs::exists(Path("t.img")));
    ExpectNothingLeft();
  }
}

// The kernel's pseudo-files read as empty, and /dev is no place for a new
// image: neither is a diskette.
TEST_F(SafetyTest, AFileOfTheKernelIsNeverADiskette) {
  struct Case {
    const char* path;
    const char* file_system;
  };
  const Case cases[] = {
      {"/proc/self/comm", "proc"},
      {"/proc/self/mem", "proc"},
      {"/sys/kernel/mirrox-test.img", "sysfs"},
      {"/dev/mirrox-test.img", "devtmpfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r = Run(std::string("--drive A=src.img --drive B=") + c.path + " --batch A: B:");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string("mirrox: drive B: ") + c.path + ": on the kernel's " +
                         c.file_system + ", where no file is a diskette image\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists("/dev/mirrox-test.img"));
  ExpectSourceUntouched();
}

// A signal that interrupts a system call interrupts nothing else: every other
// call of each kind fails with EINTR, from the first the run itself makes
// (after those of the loader and the run time, as a run that only gives its
// version counts them), and the copy, its save and its clean-up go through.
TEST_F(SafetyTest, CallsInterruptedBySignalsAreMadeAgain) {
  const char* calls[] = {"openat", "close",  "fsync",   "linkat",   "renameat",
                         "fchmod", "flock",  "pread64", "pwrite64", "ftruncate",
                         "mkdir",  "unlink", "unlinkat"};
  for (const std::string target : {"t.img", "t.imd"}) {
    for (const std::string call : calls) {
      SCOPED_TRACE(target + ": " + call);
      Reset();
      CopyAnotherDisketteTo("t.imd");
      const int code = Script(
          "first=$(( $(strace -o /dev/stdout -e trace=" + call + " \"$M\" --version | grep -c \"^" +
          call + "(\") + 1 )); strace -o /dev/null -e trace=" + call + " -e inject=" + call +
          ":error=EINTR:when=$first+2 \"$M\" --memory 15 --ems 0 --drive A=src.img --drive B=" +
          target + " --batch A: B: >out.txt 2>err.txt");
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Text(Path("err.txt")),
                "mirrox: copied A: src.img -> B: " + target + " (1440 KB)\n");
      EXPECT_EQ(Shell("(cd '" + work.path().string() + "' && '" MIRROX_BINARY "' --drive A=" +
                      target + " --drive B=back.img --batch A: B: && cmp back.img src.img)"),
                0);
      fs::remove(Path("back.img"));
      ExpectNothingLeft();
    }
  }
}

// A file size limit below the archive's size stops its save, however the
// run then ends (by SIGXFSZ, or told "File too large"): the old file stays,
// and no temporary file is left beside it.
TEST_F(SafetyTest, AFileSizeLimitKeepsTheOldArchive) {
  Reset();
  CopyAnotherDisketteTo("t.imd");
  const Snapshot before = Take("t.imd");
  const int code = Script(
      "(ulimit -f 1000; \"$M\" --drive A=src.img --drive B=t.imd --batch A: B: >out.txt "
      "2>err.txt)");
  EXPECT_NE(code, 0);
  EXPECT_TRUE(Take("t.imd") == before);
  ExpectNothingLeft();
}

TEST_F(SafetyTest, ACommaOfAPathIsEscapedNotASecondDiskette) {
  ASSERT_EQ(Shell("cd '" + work.path().string() + "' && { head -c 1474560 /dev/zero >backup; }"),
            0);
  const Snapshot backup = Take("backup");
  const Result r = Run("--drive A=src.img --drive 'B=backup\\,2024.img' --batch A: B:");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Text(Path("backup,2024.img")), source.bytes);
  EXPECT_TRUE(Take("backup") == backup);
  EXPECT_FALSE(fs::exists(Path("2024.img")));
}

// A stack's comma left unescaped makes a file of the user's a target: one
// that is no diskette image is refused before anything is written; an image,
// a blank one and an empty file are diskettes to write.
TEST_F(SafetyTest, AnExistingFileThatIsNoDisketteImageIsNotWrittenOver) {
  const std::string refused =
      ": an existing file that is no diskette image (no boot sector the program knows, and not "
      "blank): it is not written over\n";
  struct Case {
    const char* what;
    const char* make;  // what `backup` is, in a shell line
    const char* drives;
    std::string error;  // none: copied onto it
  };
  const Case cases[] = {
      {"a text file of a diskette's size", "yes 'a line of text' | head -c 1474560 >backup",
       "--drive A=src.img --drive B=backup,2024.img A: B:", "mirrox: B: backup" + refused},
      {"random bytes", "head -c 1474560 /dev/urandom >backup",
       "--drive A=src.img --drive B=backup,2024.img A: B:", "mirrox: B: backup" + refused},
      {"a later target of /M", "yes | head -c 737280 >backup",
       "--drive A=src.img --drive B=t.img,backup A: B: /M", "mirrox: B: backup" + refused},
      {"the target of a one-drive copy", "yes | head -c 1474560 >backup",
       "--drive A=src.img,backup A: A:", "mirrox: A: backup" + refused},
      {"an image", "mkfs.fat -C -n OTHER backup 720",
       "--drive A=src.img --drive B=backup,2024.img A: B:", ""},
      {"a formatted blank", "head -c 1474560 /dev/zero | tr '\\0' '\\366' >backup",
       "--drive A=src.img --drive B=backup,2024.img A: B:", ""},
      {"zeros", "truncate -s 1474560 backup",
       "--drive A=src.img --drive B=backup,2024.img A: B:", ""},
      {"an empty file", ": >backup", "--drive A=src.img --drive B=backup,2024.img A: B:", ""},
      {"a rescued copy whose boot sector was not found",
       "for i in $(seq 32); do printf 'SECTOR NOT FOUND'; done >backup && "
       "head -c 1474048 /dev/urandom >>backup",
       "--drive A=src.img --drive B=backup,2024.img A: B:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::remove(Path("backup"));
    fs::remove(Path("2024.img"));
    ASSERT_EQ(Shell("cd '" + work.path().string() + "' && { " + c.make + "; }"), 0);
    const Snapshot before = Take("backup");
    const Result r = Run(std::string(c.drives) + " --batch");
    if (c.error.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(Text(Path("backup")), source.bytes);
    } else {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(Take("backup") == before);
      EXPECT_FALSE(fs::exists(Path("t.img")));
    }
    EXPECT_FALSE(fs::exists(Path("2024.img")));
    ExpectNothingLeft();
  }
  fs::remove(Path("backup"));
}

TEST_F(SafetyTest, AClosedPipeEndsTheRunCleanly) {
  fs::create_directories(tmp);
  // The reader takes the first byte and closes the pipe; only then does the
  // key come that lets the run go on, so the next line meets a closed pipe
  // however fast or slow either side is.
  const int code = Script(
      "set -o pipefail; { while [ ! -e closed ]; do sleep 0.01; done; printf x; } | "
      "\"$M\" --memory 15 --ems 0 --drive A=src.img --drive B=t.img A: B: 2>err.txt | "
      "{ head -c 1 >/dev/null; exec <&-; : >closed; }");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Text(Path("err.txt")), "mirrox: standard output: Broken pipe\n");
  EXPECT_TRUE(TmpIsEmpty());
  ExpectSourceUntouched();
}

TEST_F(SafetyTest, HostFailuresUnderAnImageAreNamed) {
  struct Case {
    const char* what;
    std::vector<std::string> injects;
    const char* before;  // what the run is started under, besides
    const char* screen;
    const char* error;
  };
  const Case cases[] = {
      // Too full for the whole image: the room cannot be reserved, every track
      // side is written through, and the one that finds no room fails.
      {"a full disk under the target",
       {"fallocate:error=ENOSPC", "pwrite64:error=ENOSPC:when=30+"},
       "",
       "Error: Controller failure (Cylinder: 14, Head: 1)",
       "mirrox: B: t.img: No space left on device\n"
       "mirrox: B: t.img: removed, it was not finished\n"
       "mirrox: Controller failure (Cylinder: 14, Head: 1)\n"},
      // The fifth block of gathered track sides, the 40th side, cannot be
      // written; the sides before it in the block never reach the file, which
      // the run made and so removes unfinished.
      {"a failing disk under the target",
       {"pwrite64:error=EIO:when=5+"},
       "",
       "Error: Controller failure (Cylinder: 19, Head: 1)",
       "mirrox: B: t.img: Input/output error\n"
       "mirrox: B: t.img: removed, it was not finished\n"
       "mirrox: Controller failure (Cylinder: 19, Head: 1)\n"},
      {"a failing disk under the source",
       {"pread64:error=EIO:when=8+"},
       "",
       "Error: CRC data error (Cylinder: 14, Head: 0)",
       "mirrox: A: src.img: Input/output error\nmirrox: CRC data error (Cylinder: 14, Head: 0)\n"},
      // SIGXFSZ is ignored, so the write past the limit fails with EFBIG.
      {"a file size limit (ulimit -f)",
       {},
       "ulimit -f 100; ",
       "Error: Controller failure (Cylinder: 5, Head: 1)",
       "mirrox: B: t.img: File too large\nmirrox: B: t.img: removed, it was not finished\n"
       "mirrox: Controller failure (Cylinder: 5, Head: 1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Path("t.img"));
    fs::create_directories(tmp);
    std::string calls;
    std::string injects;
    for (const std::string& inject : c.injects) {
      if (!calls.empty()) calls += ',';
      calls.append(inject, 0, inject.find(':'));
      injects += " -e inject=" + inject;
    }
    const std::string traced =
        calls.empty() ? "" : "strace -o /dev/null -e trace=" + calls + injects + " ";
    const int code = Script(c.before + traced +
                            "\"$M\" --drive A=src.img --drive B=t.img --batch A: B: "
                            ">out.txt 2>err.txt");
    EXPECT_EQ(code, 1);
    EXPECT_NE(Text(Path("out.txt")).find(c.screen), std::string::npos) << Text(Path("out.txt"));
    EXPECT_EQ(Text(Path("err.txt")), c.error);
    EXPECT_TRUE(TmpIsEmpty());
    EXPECT_FALSE(fs::exists(Path("t.img")));
    ExpectSourceUntouched();
  }
}

// A file system without flock (here the lock on the new target refused): the
// run ends as a host error, and the file it made for the target goes again.
TEST_F(SafetyTest, ANewTargetThatCannotBeLockedIsRemoved) {
  for (const std::string target : {"t.img", "t.imd"}) {
    SCOPED_TRACE(target);
    Reset();
    const int code =
        Script("strace -o /dev/null -P \"$PWD/" + target +
               "\" -e trace=flock -e inject=flock:error=ENOLCK \"$M\" --drive A=src.img "
               "--drive B=" +
               target + " --batch A: B: >out.txt 2>err.txt");
    EXPECT_EQ(code, 2);
    EXPECT_EQ(Text(Path("err.txt")), "mirrox: B: " + target + ": No locks available\n");
    EXPECT_FALSE(fs::exists(Path(target)));
    ExpectNothingLeft();
  }
}

// Another user's image is write-protected for this one, and standard error
// says it is the file's rights, not its tab.
TEST_F(SafetyTest, ATargetOfAnotherUserIsWriteProtectedWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(Shell("mkfs.fat -C '" + Path("t.img") + "' 1440"), 0);
  const Snapshot target = Take("t.img");
  fs::create_directories(tmp);
  fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  const int code = Script(
      "setpriv --reuid=nobody --regid=nogroup --clear-groups \"$M\" --drive A=src.img "
      "--drive B=t.img --batch A: B: >out.txt 2>err.txt");
  EXPECT_EQ(code, 1);
  EXPECT_NE(Text(Path("out.txt")).find("Target diskette is write-protected"), std::string::npos);
  EXPECT_EQ(Text(Path("err.txt")),
            "mirrox: B: t.img: Permission denied\n"
            "mirrox: B: t.img: Target diskette is write-protected\n");
  EXPECT_TRUE(Take("t.img") == target);
  ExpectSourceUntouched();
}

TEST_F(SafetyTest, ControlCharactersOfALabelReachTheOutputAsGlyphs) {
  // The label's directory entry, first in the root directory (sector 19), holds ESC [ 2 J.
  ASSERT_EQ(Shell("cd '" + work.path().string() +
                  "' && printf 'A\\033[2J\\014   ' | dd of=src.img bs=1 seek=9728 conv=notrunc"),
            0);
  const Result r = Run("--drive A=src.img --drive B=t.img --batch A: B: /L");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Volume in drive A: is 'A\u2190[2J\u2640'"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\a'), std::string::npos);
}

}  // namespace
}  // namespace mirrox
