// Sources of a file's bytes read where they lie: a part inside the source is
// read whole, one past its end or one the file no longer holds fails with
// the offset; a file source is of regular files only, and its descriptor
// moves with it.

#include "host/files/byte_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/imagedisk_files.h"
#include "support/test_pc.h"

namespace mirrox::host {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ByteSource, PartsInsideAreReadAndPartsOutsideFail) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "file.bin").string();
  Bytes bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  testing::WriteBytes(path, bytes);
  Result<FileSource> file = FileSource::Open(path);
  ASSERT_TRUE(file) << file.Reason();
  const SpanSource span(bytes);
  for (const ByteSource* source :
       {static_cast<const ByteSource*>(&span), static_cast<const ByteSource*>(&*file)}) {
    EXPECT_EQ(source->Size(), 1000u);
    EXPECT_TRUE(source->Holds(990, 10));
    EXPECT_FALSE(source->Holds(990, 11));
    EXPECT_FALSE(source->Holds(1001, 0));
    Bytes part(10);
    ASSERT_TRUE(source->Read(990, part));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + 990));
    Bytes past(11);
    EXPECT_EQ(source->Read(990, past).Reason(), "the file ends before the 11 bytes at byte 990");
  }
  // A file cut short after it was opened fails where it now ends.
  ASSERT_EQ(::truncate(path.c_str(), 500), 0);
  Bytes part(10);
  EXPECT_EQ(file->Read(495, part).Reason(), "the file ends before the 10 bytes at byte 495");
  FileSource moved = std::move(*file);
  EXPECT_TRUE(moved.Read(0, part));
  EXPECT_EQ(moved.Size(), 1000u) << "the size it was opened with";
}

TEST(ByteSource, AFileSourceIsOfARegularFile) {
  testing::TempDir dir;
  EXPECT_EQ(FileSource::Open((dir.path() / "missing").string()).Reason(),
            "No such file or directory");
  EXPECT_EQ(FileSource::Open(dir.path().string()).Reason(), "not a regular file");
}

}  // namespace
}  // namespace mirrox::host
