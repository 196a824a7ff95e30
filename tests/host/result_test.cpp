/*
 * Checks that a Result converts to true with its value and an empty reason, or to false with the
 * reason it failed.
 */
#include "host/base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace mirrox::host {
namespace {

Result<int> Half(int value) {
  // Both returns convert to Result<int> by themselves: a Failure makes a failed one, an int a good
  // one.
  if (value % 2 != 0) return Failure{std::to_string(value) + " is odd"};
  return value / 2;
}

TEST(ResultTest, HoldsTheValueOrTheReason) {
  const Result<int> half = Half(8);
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, 4);
  EXPECT_EQ(half.Reason(), "");

  const Result<int> odd = Half(7);
  EXPECT_FALSE(odd);
  EXPECT_EQ(odd.Reason(), "7 is odd");
}

TEST(ResultTest, AnOperationWithoutValueFailsWithItsErrno) {
  const Result<> done;
  EXPECT_TRUE(done);
  const Result<> failed = FailureOfErrno(ENOENT);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.Reason(), "No such file or directory");
}

}  // namespace
}  // namespace mirrox::host
