/*
 * Checks the expanded memory driver: pages are allocated to handles, and a handle's page is mapped
 * into a page frame through which its bytes are read and written. Calls return 0 on success and
 * pass their results back by reference. A program sees only the page mapped at the moment, so the
 * order of mapping and writing decides which page receives the data.
 */
#include "platform/ems.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mirrox::platform {
namespace {

TEST(EmsTest, AnswersAsLimEms4) {
  Ems ems(8);
  uint8_t version = 0;
  EXPECT_EQ(ems.GetStatus(), 0);
  EXPECT_EQ(ems.GetVersion(version), 0);
  // The version is in BCD, major digit first: 0x40 is 4.0.
  EXPECT_EQ(version, 0x40);
  uint16_t segment = 0;
  EXPECT_EQ(ems.GetPageFrame(segment), 0);
  EXPECT_NE(ems.Address(segment), nullptr);
  // Only a segment belonging to the page frame has an address here; others give null.
  EXPECT_EQ(ems.Address(0), nullptr);
  uint16_t unallocated = 0, total = 0;
  ems.GetUnallocatedPageCount(unallocated, total);
  EXPECT_EQ(unallocated, 8);
  EXPECT_EQ(total, 8);
  EXPECT_FALSE(Ems(0).Present());
}

// A new page holds whatever was there, as on the PC: each page is filled first.
TEST(EmsTest, BankSwitchingKeepsEveryPagesData) {
  Ems ems(4);
  uint16_t a = 0, b = 0, segment = 0;
  ASSERT_EQ(ems.AllocatePages(1, a), 0);
  ASSERT_EQ(ems.AllocatePages(1, b), 0);
  ems.GetPageFrame(segment);
  uint8_t* frame = ems.Address(segment);
  // The arguments are the physical page in the frame, the logical page within the handle and the
  // handle. The frame pointer is fetched once and stays good while the mapping changes under it.
  ASSERT_EQ(ems.MapHandlePage(0, 0, a), 0);
  std::memset(frame, 0xAA, Ems::kPageBytes);
  ASSERT_EQ(ems.MapHandlePage(0, 0, b), 0);
  std::memset(frame, 0xBB, Ems::kPageBytes);
  ASSERT_EQ(ems.MapHandlePage(0, 0, a), 0);
  EXPECT_EQ(frame[100], 0xAA);
  EXPECT_EQ(frame[Ems::kPageBytes - 1], 0xAA);
  ASSERT_EQ(ems.MapHandlePage(0, 0, a), 0);  // already there: nothing moves
  EXPECT_EQ(frame[0], 0xAA);
  ASSERT_EQ(ems.MapHandlePage(0, 0, b), 0);
  EXPECT_EQ(frame[0], 0xBB);
}

TEST(EmsTest, ACopyThroughAnUnmappedFrameMissesThePage) {
  Ems ems(4);
  uint16_t a = 0, b = 0, segment = 0;
  ems.AllocatePages(1, a);
  ems.AllocatePages(1, b);
  ems.GetPageFrame(segment);
  uint8_t* frame = ems.Address(segment);
  ems.MapHandlePage(0, 0, b);
  frame[0] = 0x22;
  ems.MapHandlePage(0, 0, a);
  frame[0] = 0x11;  // meant for b, but a is mapped
  ems.MapHandlePage(0, 0, b);
  EXPECT_EQ(frame[0], 0x22);
  ems.MapHandlePage(0, 0, a);
  EXPECT_EQ(frame[0], 0x11);
}

TEST(EmsTest, RefusalsAndDeallocation) {
  Ems ems(2);
  uint16_t a = 0, b = 0, c = 0;
  EXPECT_EQ(ems.AllocatePages(1, a), 0);
  EXPECT_EQ(ems.AllocatePages(1, b), 0);
  // Both pages of the pool are taken, so a third request fails.
  EXPECT_NE(ems.AllocatePages(1, c), 0);
  EXPECT_NE(ems.MapHandlePage(0, 1, a), 0);  // logical page out of range
  EXPECT_NE(ems.MapHandlePage(4, 0, a), 0);  // physical page out of range
  EXPECT_EQ(ems.DeallocatePages(a), 0);
  // A handle is dead once freed: it can be neither freed again nor mapped. The one page still
  // counted at the end belongs to b.
  EXPECT_NE(ems.DeallocatePages(a), 0);
  EXPECT_NE(ems.MapHandlePage(0, 0, a), 0);
  EXPECT_EQ(ems.AllocatedPages(), 1);
}

}  // namespace
}  // namespace mirrox::platform
