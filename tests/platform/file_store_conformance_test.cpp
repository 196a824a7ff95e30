// One behaviour for every fixed-drive backend, through the DOS file services:
// files made, read back and deleted; DOS's errors; names that try to leave
// the drive.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "host/files/host_directory.h"
#include "platform/dos.h"
#include "platform/memory_file_store.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

using platform::kOpenRead;

// Holds what differs between the stores, so that the tests themselves stay the same for each.
// exists asks the store directly instead of going through DOS, which lets a test confirm what the
// DOS calls really left behind.
struct Backend {
  const char* name;
  // The store, a way to make a directory below its root, and whether a file is there.
  std::function<std::unique_ptr<platform::FileStore>()> make;
  std::function<void(platform::FileStore&, const std::string&)> makeDirectory;
  std::function<bool(platform::FileStore&, const std::string&)> exists;
};

// GoogleTest finds this by its argument's namespace, so it has to stay beside Backend. It makes
// failures show the backend's name instead of the raw bytes of the object.
void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.name;
}

class FileStoreConformance : public ::testing::TestWithParam<Backend> {
 protected:
  // The new store goes to Dos, which owns it, and is then fetched back as a borrowed pointer.
  // Drives count from 0, so 3 is D:.
  FileStoreConformance() {
    t.pc.dos.MapFixedDrive(3, GetParam().make());
    store = t.pc.dos.FixedDrive(3);
  }
  bool Exists(const std::string& name) { return GetParam().exists(*store, name); }
  // Returns the error of the create call, or else the result of the close. The number of bytes
  // written isn't reported, and the size has to fit in 16 bits.
  uint16_t WriteFile(const std::string& name, const std::vector<uint8_t>& data) {
    uint16_t handle = 0, moved = 0;
    if (const uint16_t error = dos.CreateFile(name, handle)) return error;
    dos.WriteFile(handle, data.data(), static_cast<uint16_t>(data.size()), moved);
    return dos.CloseFile(handle);
  }

  testing::TestPc t;
  // Bound to a part of t, so it must be declared after it.
  platform::Dos& dos = t.pc.dos;
  platform::FileStore* store = nullptr;
};

TEST_P(FileStoreConformance, AFileIsMadeReadBackAndDeleted) {
  uint16_t handle = 0, moved = 0;
  ASSERT_EQ(dos.CreateFile("D:\\MIRROX.BUF", handle), 0);
  const uint8_t data[] = {1, 2, 3, 4};
  EXPECT_EQ(dos.WriteFile(handle, data, 4, moved), 0);
  EXPECT_EQ(moved, 4);
  EXPECT_EQ(dos.CloseFile(handle), 0);
  EXPECT_TRUE(Exists("MIRROX.BUF"));
  // The file was made in capitals and is opened in small letters: names match without regard to
  // case on every backend, even where the host's own files tell them apart.
  ASSERT_EQ(dos.OpenFile("d:\\mirrox.buf", kOpenRead, handle), 0);
  uint8_t back[8] = {};
  EXPECT_EQ(dos.ReadFile(handle, back, 8, moved), 0);
  // A read of 8 bytes from a 4-byte file succeeds with a short count, as DOS reports the end of a
  // file.
  EXPECT_EQ(moved, 4);
  EXPECT_EQ(back[3], 4);
  // The handle was opened for reading, so a write through it is refused.
  EXPECT_EQ(dos.WriteFile(handle, data, 4, moved), platform::kAccessDenied);
  dos.CloseFile(handle);
  ASSERT_EQ(dos.CreateFile("D:\\MIRROX.BUF", handle), 0);  // truncated
  EXPECT_EQ(dos.ReadFile(handle, back, 8, moved), 0);
  EXPECT_EQ(moved, 0);
  dos.CloseFile(handle);
  // The name carries a zero as part of the string, the way DOS programs end their names. It must
  // be cut off there, or the file wouldn't be found.
  EXPECT_EQ(dos.DeleteFile(std::string("D:\\MIRROX.BUF") + '\0'), 0);
  EXPECT_FALSE(Exists("MIRROX.BUF"));
  EXPECT_EQ(dos.DeleteFile(std::string("D:\\MIRROX.BUF") + '\0'), platform::kFileNotFound);
}

TEST_P(FileStoreConformance, ANewFileNeverTakesTheNameOfAnother) {
  ASSERT_EQ(WriteFile("D:\\KEEP.TXT", {7, 7}), 0);
  uint16_t handle = 0, moved = 0;
  // Unlike CreateFile, which empties an existing file, this call refuses the name. The read below
  // finds both bytes still there, so the refusal did no harm.
  EXPECT_EQ(dos.CreateNewFile("D:\\KEEP.TXT", handle), platform::kFileExists);
  ASSERT_EQ(dos.OpenFile("D:\\KEEP.TXT", kOpenRead, handle), 0);
  uint8_t back[4] = {};
  dos.ReadFile(handle, back, 4, moved);
  EXPECT_EQ(moved, 2);
  dos.CloseFile(handle);
  ASSERT_EQ(dos.CreateNewFile("D:\\NEW.TXT", handle), 0);
  dos.CloseFile(handle);
  EXPECT_TRUE(Exists("NEW.TXT"));
}

TEST_P(FileStoreConformance, DirectoriesAndMissingPaths) {
  GetParam().makeDirectory(*store, "SUB");
  ASSERT_EQ(WriteFile("D:\\SUB\\X.BUF", {1}), 0);
  uint16_t handle = 0;
  EXPECT_EQ(dos.OpenFile("D:\\SUB\\X.BUF", kOpenRead, handle), 0);
  dos.CloseFile(handle);
  // A missing file in a directory that exists and a missing directory are different errors, and a
  // program can act on the difference.
  EXPECT_EQ(dos.OpenFile("D:\\SUB\\NONE", kOpenRead, handle), platform::kFileNotFound);
  EXPECT_EQ(dos.OpenFile("D:\\NOPE\\X", kOpenRead, handle), platform::kPathNotFound);
  EXPECT_EQ(dos.CreateFile("D:\\NOPE\\X", handle), platform::kPathNotFound);
  // A directory's name can't be opened or created as a file; both give access denied.
  EXPECT_EQ(dos.OpenFile("D:\\SUB", kOpenRead, handle), platform::kAccessDenied);
  EXPECT_EQ(dos.CreateFile("D:\\SUB", handle), platform::kAccessDenied);
}

TEST_P(FileStoreConformance, ANameNeverLeavesTheDrive) {
  // Each name climbs above the root in its own way. The climb is dropped and the write succeeds,
  // so all three end up as the same file ESCAPE in the root.
  for (const char* name : {"D:..\\ESCAPE", "D:\\..\\..\\ESCAPE", "D:\\.\\..\\ESCAPE"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteFile(name, {1}), 0);
  }
  EXPECT_TRUE(Exists("ESCAPE"));
}

// A static inside the function is made at first use and kept until the program ends, so the folder
// is there for every host store of the run.
testing::TempDir& Parent() {
  static testing::TempDir dir;
  return dir;
}

// Each test of the suite runs once for each backend. The last argument makes the backend's name
// part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Backends, FileStoreConformance,
    ::testing::Values(Backend{"memory",
                              [] { return std::make_unique<platform::MemoryFileStore>(); },
                              [](platform::FileStore& s, const std::string& name) {
                                // The cast is to a reference, so a store of the wrong type throws
                                // instead of giving a null pointer.
                                dynamic_cast<platform::MemoryFileStore&>(s).MakeDirectory(name);
                              },
                              [](platform::FileStore& s, const std::string& name) {
                                return dynamic_cast<platform::MemoryFileStore&>(s).Exists(name);
                              }},
                      Backend{"host_directory",
                              [] {
                                // The counter gives every test a new folder, d1/root, then d2/root
                                // and so on, so no test sees files left by another.
                                static int count = 0;
                                // Each store in a folder of its own, below one whose escape would
                                // show.
                                const auto root =
                                    Parent().path() / ('d' + std::to_string(++count)) / "root";
                                // Creates the numbered folder and root inside it in one call; the
                                // store is given a root that already exists.
                                std::filesystem::create_directories(root);
                                return std::make_unique<host::HostDirectory>(root);
                              },
                              [](platform::FileStore& s, const std::string& name) {
                                std::filesystem::create_directory(
                                    dynamic_cast<host::HostDirectory&>(s).root() / name);
                              },
                              [](platform::FileStore& s, const std::string& name) {
                                // A file that also appears beside root counts as not there. If
                                // ESCAPE were written one level up, as d1/ESCAPE, this would
                                // return false and the test for names leaving the drive would
                                // fail.
                                const auto root = dynamic_cast<host::HostDirectory&>(s).root();
                                // Only inside the root: nothing may appear beside it.
                                return std::filesystem::exists(root / name) &&
                                       !std::filesystem::exists(root.parent_path() / name);
                              }}),
    [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace mirrox
