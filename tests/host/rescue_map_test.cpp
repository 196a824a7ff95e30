#include "host/archives/rescue_map.h"

#include <gtest/gtest.h>

namespace mirrox::host {
namespace {

// ddrescue's map as its own runs leave it: every status but + is damage, in
// hexadecimal or decimal, comments anywhere, a block touching a sector spoils it.
TEST(RescueMapTest, EveryStatusButFinishedIsDamage) {
  const std::string map =
      "# Mapfile. Created by GNU ddrescue version 1.27\n"
      "# current_pos  current_status  current_pass\n"
      "0x00001000     ?               3\n"
      "#      pos        size  status\n"
      "0x00000000  0x00000400  +\n"
      "0x00000400  0x00000200  -\n"
      "1536  512  *\n"
      "0x00000800  0x00000100  /\n"
      "0x00000900  0x00000100  +\n"
      "\n"
      "0x00000A00  0x00000200  ?\n"
      "0x00000C00  0x0005A000  +\n";
  const Result<rescue_map::Unfinished> parsed = rescue_map::Parse(map, 0xC00 + 0x5A000);
  ASSERT_TRUE(parsed) << parsed.Reason();
  EXPECT_EQ(parsed->sectors, (std::set<uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(parsed->notTried, (std::set<uint32_t>{5})) << "the block marked ?";
}

TEST(RescueMapTest, WrittenRunsOfGoodAndLostSectors) {
  EXPECT_EQ(rescue_map::Serialise(4 * 512, {1, 2}, "mirrox 2.00"),
            "# Mapfile. Created by mirrox 2.00\n"
            "# current_pos  current_status  current_pass\n"
            "0x00000000     +               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00000200  +\n"
            "0x00000200  0x00000400  -\n"
            "0x00000600  0x00000200  +\n");
  const Result<rescue_map::Unfinished> back =
      rescue_map::Parse(rescue_map::Serialise(368640, {0, 719}, "x"), 368640);
  ASSERT_TRUE(back) << back.Reason();
  EXPECT_EQ(back->sectors, (std::set<uint32_t>{0, 719}));
}

}  // namespace
}  // namespace mirrox::host
