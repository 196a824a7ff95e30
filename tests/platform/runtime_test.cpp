/*
 * Checks the heap and the exit chain of the runtime. The heap has a fixed size, reuses holes by
 * first fit and can be cut back to a mark; a request that does not fit throws or, with a hook,
 * yields null. Halt throws ProgramExit, so a caller catches it and then runs the exit chain with
 * its code.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>

namespace mirrox::platform {
namespace {

TEST(RuntimeTest, HeapMarkReleaseAndTotalFree) {
  Runtime runtime(10000);
  EXPECT_EQ(runtime.TotalFree(), 10000u);
  uint8_t* first = runtime.Allocate(1000);
  ASSERT_NE(first, nullptr);
  const uint32_t mark = runtime.Mark();
  uint8_t* second = runtime.Allocate(3000);
  uint8_t* third = runtime.Allocate(2000);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(runtime.TotalFree(), 4000u);
  runtime.Free(second, 3000);  // a hole below the top counts as free
  EXPECT_EQ(runtime.TotalFree(), 7000u);
  EXPECT_EQ(runtime.Allocate(2500), second);  // first fit reuses the hole
  // Drops everything above the first block, both the 2500 bytes and the 500 left of the hole:
  // 10000 - 1000 = 9000.
  runtime.Release(mark);
  EXPECT_EQ(runtime.TotalFree(), 9000u);
  runtime.Free(first, 1000);  // the top block: the heap shrinks back
  EXPECT_EQ(runtime.TotalFree(), 10000u);
  EXPECT_EQ(runtime.Mark(), 0u);
}

TEST(RuntimeTest, FailedRequestYieldsNothingWithTheHook) {
  Runtime runtime(100);
  EXPECT_THROW(runtime.Allocate(101), ProgramExit);
  runtime.SetHeapErrorHook([](uint32_t) { return 1; });
  EXPECT_EQ(runtime.Allocate(101), nullptr);
  EXPECT_NE(runtime.Allocate(100), nullptr);
  EXPECT_EQ(runtime.TotalFree(), 0u);
}

TEST(RuntimeTest, ExitChainRunsEveryProcedureOnce) {
  Runtime runtime(16);
  std::string order;
  runtime.exitProc = [&] { order += "console;"; };
  Runtime::ExitProc previous = runtime.exitProc;
  runtime.exitProc = [&] {
    order += "program;";
    // An exit procedure must reinstall the one it replaced, or the earlier one is not run.
    runtime.exitProc = previous;
  };
  try {
    runtime.Halt(2);
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(runtime.RunExitChain(exit.code), 2);
  }
  EXPECT_EQ(order, "program;console;");
}

TEST(RuntimeTest, AHaltInsideTheChainChangesTheCode) {
  Runtime runtime(16);
  runtime.exitProc = [&] { runtime.Halt(7); };
  EXPECT_EQ(runtime.RunExitChain(0), 7);
}

}  // namespace
}  // namespace mirrox::platform
