#include "host/base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>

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

// A caller that maps the errno to a status of its own finds it however far
// the failure was passed on; a failure in words alone has none.
TEST(ResultTest, TheErrnoTravelsWithTheFailure) {
  const Result<int> opened = FailureOfErrno(ENXIO);
  const Result<> passed = opened.Failed();
  const Result<std::string> again = passed.Failed();
  for (const auto& [name, number, reason] :
       {std::tuple{"value", opened.ErrorNumber(), opened.Reason()},
        std::tuple{"passed without value", passed.ErrorNumber(), passed.Reason()},
        std::tuple{"passed with value", again.ErrorNumber(), again.Reason()}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(number, ENXIO);
    EXPECT_EQ(reason, "No such device or address");
  }

  const Result<int> worded = Half(7);
  EXPECT_EQ(worded.ErrorNumber(), 0);
  EXPECT_EQ(Result<>(worded.Failed()).ErrorNumber(), 0);
  EXPECT_EQ(Result<>(Failure{"in words"}).ErrorNumber(), 0);
  EXPECT_EQ(Half(8).ErrorNumber(), 0);
  EXPECT_EQ(Result<>().ErrorNumber(), 0);
}

}  // namespace
}  // namespace mirrox::host
