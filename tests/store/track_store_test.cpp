/*
 * Drives the track store through its cycle: begin, store each image in turn, close the buffer
 * file, rewind, fetch in the same order. An image goes to heap memory while more than the reserve
 * is free, then to EMS pages, then to the buffer file, and the tests pin the points where one tier
 * hands over to the next. Many run with a heap of exactly the reserve, which keeps the memory tier
 * empty. The fixture holds the machine, store, settings and counters that its helpers share.
 */
#include "store/track_store.h"

#include <gtest/gtest.h>

#include "control/program.h"
#include "support/test_pc.h"

namespace mirrox {
namespace {

using testing::TestPc;

// Each image gets its own pattern. 7 * i alone repeats every 256 bytes, so i / 256 is added: byte
// 256 is then one more than byte 0, and a block put at the wrong offset shows up.
std::vector<uint8_t> ImageNumber(size_t n, uint16_t bytes) {
  std::vector<uint8_t> image(bytes);
  for (size_t i = 0; i < bytes; ++i) image[i] = static_cast<uint8_t>(n * 13 + i * 7 + i / 256);
  return image;
}

class StoreTest : public ::testing::Test {
 protected:
  // Builds a new machine and clears the state, so one test can run several setups. The heap hook
  // is set before the store allocates, since a request that fails without a hook throws instead of
  // returning null.
  void Make(uint32_t heap_bytes, uint16_t ems_pages) {
    t = std::make_unique<TestPc>(platform::MachineOptions{heap_bytes, ems_pages});
    store = TrackStore{};
    settings = CopySettings{};
    counters = TierCounters{};
    t->pc.runtime.SetHeapErrorHook(AllocationFailureHandler);
    ClearEmsHandles(store);
  }
  uint16_t Store(const std::vector<uint8_t>& image, uint16_t bytes) {
    return StoreTrack(t->pc, store, settings, image.data(), bytes);
  }
  uint16_t Fetch(std::vector<uint8_t>& buffer, uint16_t bytes) {
    return FetchTrack(t->pc, store, settings, counters, buffer.data(), bytes);
  }
  void Fill(size_t count, uint16_t bytes) {
    BeginStore(t->pc, store, settings);
    for (size_t n = 0; n < count; ++n) {
      ASSERT_EQ(Store(ImageNumber(n, bytes), bytes), bytes) << n;
    }
    CloseBufferFile(t->pc, store);
  }
  // One read-back pass: every image comes back intact and in order.
  void FetchAll(size_t count, uint16_t bytes) {
    // Fetch takes no image number; the store hands the images out in the order they went in, from
    // the first after a rewind.
    RewindStore(store);
    std::vector<uint8_t> buffer(bytes);
    for (size_t n = 0; n < count; ++n) {
      ASSERT_EQ(Fetch(buffer, bytes), bytes) << n;
      ASSERT_EQ(buffer, ImageNumber(n, bytes)) << n;
    }
    CloseBufferFile(t->pc, store);
  }
  // Maps page 0 of the entry's handle into the page frame and copies the bytes out. The offset
  // plus the length must stay within the 16384 bytes of a page.
  std::vector<uint8_t> PageBytes(size_t entry, size_t offset, size_t length) {
    platform::Ems& ems = t->pc.ems;
    ems.MapHandlePage(0, 0, static_cast<uint16_t>(store.emsHandles[entry]));
    const uint8_t* frame = ems.Address(ems.frameSegment);
    return std::vector<uint8_t>(frame + offset, frame + offset + length);
  }
  std::vector<uint8_t> Slice(size_t n, uint16_t bytes, size_t from, size_t length) {
    const auto image = ImageNumber(n, bytes);
    return std::vector<uint8_t>(image.begin() + static_cast<long>(from),
                                image.begin() + static_cast<long>(from + length));
  }
  bool BufferFileExists() const { return t->drive_c->Exists("MIRROX.BUF"); }
  size_t BufferFileSize() const { return t->drive_c->Find("MIRROX.BUF")->size(); }

  std::unique_ptr<TestPc> t;
  TrackStore store;
  CopySettings settings;
  TierCounters counters;
};

TEST_F(StoreTest, TheTierWalk) {
  const uint16_t bytes = 4096;
  Make(kMemoryReserveBytes + 3 * bytes, 2);  // memory takes 3, EMS 8, the file the rest
  Fill(20, bytes);
  EXPECT_EQ(store.tracksInEms, 8);
  EXPECT_TRUE(BufferFileExists());
  EXPECT_EQ(BufferFileSize(), 9u * bytes);
  // Fetching does not use the store up: a second pass reads the same tiers, and the counters add
  // up over both.
  for (int pass = 1; pass <= 2; ++pass) {
    FetchAll(20, bytes);
    EXPECT_EQ(counters.fetchedFromMemory, 3 * pass);
    EXPECT_EQ(counters.fetchedFromEms, 8 * pass);
    EXPECT_EQ(counters.fetchedFromFile, 9 * pass);
  }
}

TEST_F(StoreTest, NineKilobyteImagesSplitOverPages) {
  const uint16_t bytes = 9216;
  Make(kMemoryReserveBytes, 8);
  Fill(3, bytes);
  // After the first image 16384 - 9216 = 7168 bytes of the first page are left. The second image
  // fills them and puts its other 2048 in the next page, where the third follows directly.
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
  BeginStore(t->pc, store, settings);
  for (size_t n = 0; n < 4; ++n) Store(ImageNumber(n, bytes), bytes);
  // 4 * 4096 fills the page exactly. The store has moved on to the next entry but asks for no page
  // until the fifth image needs one.
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 1);
  EXPECT_EQ(store.handleIndex, 1);
  EXPECT_EQ(store.pageOffset, 0);
  Store(ImageNumber(4, bytes), bytes);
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

// The image whose next part finds no page goes whole to the file, and all after it.
TEST_F(StoreTest, ARefusedPageInsideAnImageSendsTheRestToTheFile) {
  struct Case {
    const char* what;
    uint16_t bytes;
    uint16_t pages;
    size_t images;
  } cases[] = {
      {"the second half of a 9 KB image", 9216, 1, 5},
      {"the last part of a second 18 KB image", 18432, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(kMemoryReserveBytes, c.pages);
    // With one page, the second 9 KB image finds 7168 bytes and is refused a page for its other
    // 2048. With two pages, the second 18 KB image finds 14336 and is refused one for its last
    // 4096.
    Fill(c.images, c.bytes);
    EXPECT_EQ(store.tracksInEms, 1);
    EXPECT_EQ(BufferFileSize(), (c.images - 1) * c.bytes);
    FetchAll(c.images, c.bytes);
    EXPECT_EQ(counters.fetchedFromEms, 1);
    EXPECT_EQ(counters.fetchedFromFile, c.images - 1);
  }
}

// A 2.88 MB track side (18 KB) is larger than a page: it continues over the
// next page, and the one after where it begins late in a page.
TEST_F(StoreTest, ExtraDensityImagesSpanPages) {
  const uint16_t bytes = 18432;
  Make(kMemoryReserveBytes, 8);
  Fill(3, bytes);
  EXPECT_EQ(PageBytes(0, 0, kEmsPageBytes), Slice(0, bytes, 0, kEmsPageBytes));
  EXPECT_EQ(PageBytes(1, 0, 2048), Slice(0, bytes, kEmsPageBytes, 2048));
  EXPECT_EQ(PageBytes(1, 2048, 14336), Slice(1, bytes, 0, 14336));
  EXPECT_EQ(PageBytes(2, 0, 4096), Slice(1, bytes, 14336, 4096));
  EXPECT_EQ(PageBytes(2, 4096, 12288), Slice(2, bytes, 0, 12288));
  EXPECT_EQ(PageBytes(3, 0, 6144), Slice(2, bytes, 12288, 6144));
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 4);
  EXPECT_EQ(store.tracksInEms, 3);
  FetchAll(3, bytes);
  EXPECT_EQ(counters.fetchedFromEms, 3);
}

TEST_F(StoreTest, ExactlyTheReserveLeftTakesNothingIntoMemory) {
  Make(kMemoryReserveBytes, 0);
  Fill(2, 512);
  EXPECT_EQ(store.memorySlots[0], nullptr);
  FetchAll(2, 512);
  EXPECT_EQ(counters.fetchedFromFile, 2);
  // One byte above the reserve admits one 512-byte image, so the free total is compared before the
  // allocation. That image then takes 511 bytes of the reserve, and the next is turned away.
  Make(kMemoryReserveBytes + 1, 0);
  Fill(2, 512);
  EXPECT_NE(store.memorySlots[0], nullptr);
  EXPECT_EQ(store.memorySlots[1], nullptr);
}

TEST_F(StoreTest, WhenEmsIsNotUsed) {
  struct Case {
    const char* what;
    std::function<void(TestPc&, CopySettings&)> arrange;
    bool driverCalled;
  };
  const std::vector<Case> cases = {
      {"useEms off", [](TestPc&, CopySettings& s) { s.useEms = 0; }, false},
      {"no driver", [](TestPc&, CopySettings&) {}, false},
      {"version 2.x", [](TestPc& p, CopySettings&) { p.pc.ems.version = 0x20; }, true},
      {"failed status", [](TestPc& p, CopySettings&) { p.pc.ems.statusFailure = 0x80; }, true},
      {"no page frame", [](TestPc& p, CopySettings&) { p.pc.ems.frameSegment = 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(kMemoryReserveBytes, std::string(c.what) == "no driver" ? 0 : 8);
    c.arrange(*t, settings);
    Fill(3, 4096);
    EXPECT_EQ(t->pc.ems.AllocatedPages(), 0);
    EXPECT_EQ(t->pc.ems.calls > 0, c.driverCalled);
    FetchAll(3, 4096);
  }
}

TEST_F(StoreTest, TheBufferFileOnlyWhenAnImageReachesIt) {
  Make(64 * 1024, 0);
  Fill(4, 4096);
  EXPECT_FALSE(store.bufferFileCreated);
  EXPECT_FALSE(BufferFileExists());
  settings.bufferFileName = "Q:\\NOWHERE\\X.BUF";  // unnoticed while memory takes all
  Fill(4, 4096);
  FetchAll(4, 4096);
}

TEST_F(StoreTest, AFullDiskGivesAShortCount) {
  Make(kMemoryReserveBytes, 0);
  // Drive 3 is D:, counting from A: as 0. Its 6000 bytes hold the first image and 6000 - 4096 =
  // 1904 bytes of the second.
  t->pc.dos.MapFixedDrive(3, std::make_unique<platform::MemoryFileStore>(6000));
  settings.bufferFileName = "D:\\MIRROX.BUF";
  BeginStore(t->pc, store, settings);
  EXPECT_EQ(Store(ImageNumber(0, 4096), 4096), 4096);
  EXPECT_EQ(Store(ImageNumber(1, 4096), 4096), 1904);
  CloseBufferFile(t->pc, store);
}

TEST_F(StoreTest, AnUncreatableFileGivesZero) {
  Make(kMemoryReserveBytes, 0);
  settings.bufferFileName = "C:\\NO\\SUCH\\DIR.BUF";
  BeginStore(t->pc, store, settings);
  EXPECT_EQ(Store(ImageNumber(0, 512), 512), 0);
  EXPECT_FALSE(store.bufferFileCreated);
  EXPECT_FALSE(store.bufferFileOpen);
}

TEST_F(StoreTest, StoresBeyondTheTablesAreRefused) {
  Make(4 * 1024 * 1024, 0);
  BeginStore(t->pc, store, settings);
  // No image beyond the table's longest track side, no more than its largest diskette's.
  std::vector<uint8_t> big(kMaxImageBytes + 1);
  EXPECT_EQ(Store(big, static_cast<uint16_t>(big.size())), 0);
  const auto image = ImageNumber(0, 512);
  // The loop stores kStoreSlots - 1 images; the next one is refused, at 512 and at 1024 bytes
  // alike.
  for (size_t n = 0; n + 1 < kStoreSlots; ++n) ASSERT_EQ(Store(image, 512), 512);
  EXPECT_EQ(Store(image, 512), 0);
  EXPECT_EQ(Store(ImageNumber(0, 1024), 1024), 0);
  RewindStore(store);
  std::vector<uint8_t> buffer(1024);
  EXPECT_EQ(Fetch(buffer, 1024), 0);  // not the stored size
}

TEST_F(StoreTest, ReleaseEmsTwiceOrNeverUsed) {
  Make(kMemoryReserveBytes, 8);
  ReleaseEms(t->pc, store);
  EXPECT_EQ(t->pc.ems.calls, 0u);
  Fill(6, 9216);
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 4);
  ReleaseEms(t->pc, store);
  EXPECT_EQ(t->pc.ems.AllocatedPages(), 0);
  // The first release must also clear the handles, or the second would call the driver to free
  // them again.
  const uint32_t calls = t->pc.ems.calls;
  ReleaseEms(t->pc, store);
  EXPECT_EQ(t->pc.ems.calls, calls);
}

TEST_F(StoreTest, ReleasingTheHeapToTheMarkFreesTheMemoryTier) {
  Make(200 * 1024, 0);
  const uint32_t free_before = t->pc.runtime.TotalFree();
  const uint32_t mark = t->pc.runtime.Mark();
  Fill(10, 9216);
  EXPECT_EQ(t->pc.runtime.TotalFree(), free_before - 10 * 9216);
  // Frees the heap behind the store's back: its memory pointers are stale from here on, so nothing
  // is fetched afterwards.
  t->pc.runtime.Release(mark);
  EXPECT_EQ(t->pc.runtime.TotalFree(), free_before);
}

}  // namespace
}  // namespace mirrox
