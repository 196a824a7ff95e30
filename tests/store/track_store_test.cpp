#include "store/track_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "control/context.h"
#include "control/program.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

using testing::TestPc;

std::vector<uint8_t> ImageNumber(size_t n, uint16_t bytes) {
  std::vector<uint8_t> image(bytes);
  for (size_t i = 0; i < bytes; ++i) image[i] = static_cast<uint8_t>(n * 13 + i * 7 + i / 256);
  return image;
}

class StoreTest : public ::testing::Test {
 protected:
  void Make(uint32_t heap_bytes, uint16_t ems_pages) {
    t = std::make_unique<TestPc>(platform::MachineOptions{heap_bytes, ems_pages});
    ctx = std::make_unique<Context>(t->pc);
    t->pc.runtime.SetHeapErrorHook(AllocationFailureHandler);
    ClearEmsHandles(*ctx);
  }
  void Fill(size_t count, uint16_t bytes) {
    BeginStore(*ctx);
    for (size_t n = 0; n < count; ++n) {
      ASSERT_EQ(StoreTrack(*ctx, ImageNumber(n, bytes).data(), bytes), bytes) << n;
    }
    CloseBufferFile(*ctx);
  }
  // One read-back pass: every image comes back intact and in order.
  void FetchAll(size_t count, uint16_t bytes) {
    RewindStore(*ctx);
    std::vector<uint8_t> buffer(bytes);
    for (size_t n = 0; n < count; ++n) {
      ASSERT_EQ(FetchTrack(*ctx, buffer.data(), bytes), bytes) << n;
      ASSERT_EQ(buffer, ImageNumber(n, bytes)) << n;
    }
    CloseBufferFile(*ctx);
  }
  std::vector<uint8_t> PageBytes(size_t entry, size_t offset, size_t length) {
    platform::Ems& ems = t->pc.ems;
    ems.MapHandlePage(0, 0, static_cast<uint16_t>(ctx->store.emsHandles[entry]));
    const uint8_t* frame = ems.Address(ems.frameSegment);
    return std::vector<uint8_t>(frame + offset, frame + offset + length);
  }
  std::vector<uint8_t> Slice(size_t n, uint16_t bytes, size_t from, size_t length) {
    const auto image = ImageNumber(n, bytes);
    return std::vector<uint8_t>(image.begin() + static_cast<long>(from),
                                image.begin() + static_cast<long>(from + length));
  }
  bool BufferFileExists() const {
    return std::filesystem::exists(t->drive_c.path() / "MIRROX.BUF");
  }

  std::unique_ptr<TestPc> t;
  std::unique_ptr<Context> ctx;
};

TEST_F(StoreTest, TheTierWalk) {
  const uint16_t bytes = 4096;
  Make(kMemoryReserveBytes + 3 * bytes, 2);  // memory takes 3, EMS 8, the file the rest
  Fill(20, bytes);
  EXPECT_EQ(ctx->store.tracksInEms, 8);
  EXPECT_TRUE(BufferFileExists());
  EXPECT_EQ(std::filesystem::file_size(t->drive_c.path() / "MIRROX.BUF"), 9u * bytes);
  for (int pass = 1; pass <= 2; ++pass) {
    FetchAll(20, bytes);
    EXPECT_EQ(ctx->statistics.fetchedFromMemory, 3 * pass);
    EXPECT_EQ(ctx->statistics.fetchedFromEms, 8 * pass);
    EXPECT_EQ(ctx->statistics.fetchedFromFile, 9 * pass);
  }
}

TEST_F(StoreTest, NineKilobyteImagesSplitOverPages) {
  const uint16_t bytes = 9216;
  Make(kMemoryReserveBytes, 8);
  Fill(3, bytes);
  EXPECT_EQ(PageBytes(0, 0, bytes), ImageNumber(0, bytes));
  EXPECT_EQ(PageBytes(0, bytes, 7168), Slice(1, bytes, 0, 7168));
  EXPECT_EQ(PageBytes(1, 0, 2048), Slice(1, bytes, 7168, 2048));
  EXPECT_EQ(PageBytes(1, 2048, bytes), ImageNumber(2, bytes));
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 2);
  FetchAll(3, bytes);
}

TEST_F(StoreTest, FourKilobyteImagesAreNeverSplit) {
  const uint16_t bytes = 4096;
  Make(kMemoryReserveBytes, 8);
  BeginStore(*ctx);
  for (size_t n = 0; n < 4; ++n) StoreTrack(*ctx, ImageNumber(n, bytes).data(), bytes);
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 1);
  EXPECT_EQ(ctx->store.handleIndex, 1);
  EXPECT_EQ(ctx->store.pageOffset, 0);
  StoreTrack(*ctx, ImageNumber(4, bytes).data(), bytes);
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 2);
  EXPECT_EQ(PageBytes(1, 0, bytes), ImageNumber(4, bytes));
  FetchAll(5, bytes);
}

TEST_F(StoreTest, FifteenSectorImagesSplitAtTheThird) {
  const uint16_t bytes = 7680;
  Make(kMemoryReserveBytes, 8);
  Fill(3, bytes);
  EXPECT_EQ(PageBytes(0, 2 * bytes, 1024), Slice(2, bytes, 0, 1024));
  EXPECT_EQ(PageBytes(1, 0, 6656), Slice(2, bytes, 1024, 6656));
  FetchAll(3, bytes);
}

TEST_F(StoreTest, ARefusedSecondHalfSendsTheRestToTheFile) {
  const uint16_t bytes = 9216;
  Make(kMemoryReserveBytes, 1);
  Fill(5, bytes);
  EXPECT_EQ(ctx->store.tracksInEms, 1);
  EXPECT_EQ(std::filesystem::file_size(t->drive_c.path() / "MIRROX.BUF"), 4u * bytes);
  FetchAll(5, bytes);
  EXPECT_EQ(ctx->statistics.fetchedFromEms, 1);
  EXPECT_EQ(ctx->statistics.fetchedFromFile, 4);
}

TEST_F(StoreTest, ExactlyTheReserveLeftTakesNothingIntoMemory) {
  Make(kMemoryReserveBytes, 0);
  Fill(2, 512);
  EXPECT_EQ(ctx->store.memorySlots[0], nullptr);
  FetchAll(2, 512);
  EXPECT_EQ(ctx->statistics.fetchedFromFile, 2);
  Make(kMemoryReserveBytes + 1, 0);
  Fill(2, 512);
  EXPECT_NE(ctx->store.memorySlots[0], nullptr);
  EXPECT_EQ(ctx->store.memorySlots[1], nullptr);
}

TEST_F(StoreTest, WhenEmsIsNotUsed) {
  struct Case {
    const char* what;
    std::function<void(TestPc&, Context&)> arrange;
    bool driverCalled;
  };
  const std::vector<Case> cases = {
      {"useEms off", [](TestPc&, Context& c) { c.settings.useEms = 0; }, false},
      {"no driver", [](TestPc&, Context&) {}, false},
      {"version 2.x", [](TestPc& p, Context&) { p.pc.ems.version = 0x20; }, true},
      {"failed status", [](TestPc& p, Context&) { p.pc.ems.statusFailure = 0x80; }, true},
      {"no page frame", [](TestPc& p, Context&) { p.pc.ems.frameSegment = 0; }, true},
  };
  for (const Case& c : cases) {
    Make(kMemoryReserveBytes, std::string(c.what) == "no driver" ? 0 : 8);
    c.arrange(*t, *ctx);
    Fill(3, 4096);
    EXPECT_EQ(t->pc.ems.AllocatedPages(), 0) << c.what;
    EXPECT_EQ(t->pc.ems.calls > 0, c.driverCalled) << c.what;
    FetchAll(3, 4096);
  }
}

TEST_F(StoreTest, TheBufferFileOnlyWhenAnImageReachesIt) {
  Make(64 * 1024, 0);
  Fill(4, 4096);
  EXPECT_FALSE(ctx->store.bufferFileCreated);
  EXPECT_FALSE(BufferFileExists());
  ctx->settings.bufferFileName = "Q:\\NOWHERE\\X.BUF";  // unnoticed while memory takes all
  Fill(4, 4096);
  FetchAll(4, 4096);
}

TEST_F(StoreTest, AFullDiskGivesAShortCount) {
  Make(kMemoryReserveBytes, 0);
  testing::TempDir small;
  t->pc.dos.MapFixedDrive(3, {small.path(), 6000});
  ctx->settings.bufferFileName = "D:\\MIRROX.BUF";
  BeginStore(*ctx);
  EXPECT_EQ(StoreTrack(*ctx, ImageNumber(0, 4096).data(), 4096), 4096);
  EXPECT_EQ(StoreTrack(*ctx, ImageNumber(1, 4096).data(), 4096), 1904);
  CloseBufferFile(*ctx);
}

TEST_F(StoreTest, AnUncreatableFileGivesZero) {
  Make(kMemoryReserveBytes, 0);
  ctx->settings.bufferFileName = "C:\\NO\\SUCH\\DIR.BUF";
  BeginStore(*ctx);
  EXPECT_EQ(StoreTrack(*ctx, ImageNumber(0, 512).data(), 512), 0);
  EXPECT_FALSE(ctx->store.bufferFileCreated);
  EXPECT_FALSE(ctx->store.bufferFileOpen);
}

TEST_F(StoreTest, StoresBeyondTheTablesAreRefused) {
  Make(4 * 1024 * 1024, 0);
  BeginStore(*ctx);
  std::vector<uint8_t> big(16385);
  EXPECT_EQ(StoreTrack(*ctx, big.data(), 16385), 0);
  const auto image = ImageNumber(0, 512);
  for (int n = 0; n < 160; ++n) ASSERT_EQ(StoreTrack(*ctx, image.data(), 512), 512);
  EXPECT_EQ(StoreTrack(*ctx, image.data(), 512), 0);
  EXPECT_EQ(StoreTrack(*ctx, image.data(), 1024), 0);
  RewindStore(*ctx);
  std::vector<uint8_t> buffer(1024);
  EXPECT_EQ(FetchTrack(*ctx, buffer.data(), 1024), 0);  // not the stored size
}

TEST_F(StoreTest, ReleaseEmsTwiceOrNeverUsed) {
  Make(kMemoryReserveBytes, 8);
  ReleaseEms(*ctx);
  EXPECT_EQ(t->pc.ems.calls, 0u);
  Fill(6, 9216);
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 4);
  ReleaseEms(*ctx);
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 0);
  const uint32_t calls = t->pc.ems.calls;
  ReleaseEms(*ctx);
  EXPECT_EQ(t->pc.ems.calls, calls);
}

TEST_F(StoreTest, ReleasingTheHeapToTheMarkFreesTheMemoryTier) {
  Make(200 * 1024, 0);
  const uint32_t free_before = t->pc.runtime.TotalFree();
  const uint32_t mark = t->pc.runtime.Mark();
  Fill(10, 9216);
  EXPECT_EQ(t->pc.runtime.TotalFree(), free_before - 10 * 9216);
  t->pc.runtime.Release(mark);
  EXPECT_EQ(t->pc.runtime.TotalFree(), free_before);
}

}  // namespace
}  // namespace mirrox
