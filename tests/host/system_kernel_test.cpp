// The running kernel behind the device media, on plain files: each call
// answers its value, or the failure with the errno a medium turns into a
// controller status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/media/kernel.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

class SystemKernelTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(path_) << "abcdef\nsecond line\n"; }

  Kernel& kernel_ = SystemKernel();
  testing::TempDir dir_;
  std::string path_ = (dir_.path() / "disk").string();
  std::string missing_ = (dir_.path() / "none").string();
};

TEST_F(SystemKernelTest, TransfersAnswerTheBytesMoved) {
  const Result<int> fd = kernel_.Open(path_, O_RDWR);
  ASSERT_TRUE(fd) << fd.Reason();
  const Result<size_t> written = kernel_.Pwrite(*fd, "XY", 2, 4);
  ASSERT_TRUE(written) << written.Reason();
  EXPECT_EQ(*written, 2U);
  // Fewer bytes at the end, and none past it: a count, not a failure.
  char buffer[32] = {};
  const Result<size_t> read = kernel_.Pread(*fd, buffer, sizeof buffer, 2);
  ASSERT_TRUE(read) << read.Reason();
  EXPECT_EQ(std::string(buffer, *read), "cdXY\nsecond line\n");
  const Result<size_t> past = kernel_.Pread(*fd, buffer, sizeof buffer, 100);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, 0U);
  EXPECT_TRUE(kernel_.Fsync(*fd));
  kernel_.Close(*fd);
}

TEST_F(SystemKernelTest, AFailedCallCarriesItsErrno) {
  const Result<int> missing = kernel_.Open(missing_, O_RDONLY);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.ErrorNumber(), ENOENT);
  EXPECT_EQ(missing.Reason(), "No such file or directory");

  const Result<int> fd = kernel_.Open(path_, O_RDONLY);
  ASSERT_TRUE(fd) << fd.Reason();
  const Result<size_t> written = kernel_.Pwrite(*fd, "XY", 2, 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(written.ErrorNumber(), EBADF);
  uint64_t bytes = 0;
  const Result<> sized = kernel_.Ioctl(*fd, BLKGETSIZE64, &bytes);
  EXPECT_FALSE(sized);
  EXPECT_EQ(sized.ErrorNumber(), ENOTTY);
  kernel_.Close(*fd);
}

// An attribute is read as its first line and written only where it is:
// writing one that is not there makes nothing.
TEST_F(SystemKernelTest, AttributesAreThereOrNot) {
  EXPECT_EQ(kernel_.ReadAttribute(path_), "abcdef");
  EXPECT_EQ(kernel_.ReadAttribute(missing_), "");

  const Result<> absent = kernel_.WriteAttribute(missing_, "1");
  EXPECT_FALSE(absent);
  EXPECT_EQ(absent.ErrorNumber(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(missing_));

  EXPECT_TRUE(kernel_.WriteAttribute(path_, "1"));
  EXPECT_EQ(kernel_.ReadAttribute(path_), "1bcdef");
}

}  // namespace
}  // namespace mirrox::host
