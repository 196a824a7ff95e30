// The damage record's merge of reads: a good read always wins, bad bytes that
// two reads agree on win over the latest, a deleted mark stays.

#include "store/damage.h"

#include <gtest/gtest.h>

namespace mirrox {
namespace {

using platform::SectorOutcome;

SectorBytes Bytes(uint8_t value) {
  SectorBytes bytes;
  bytes.fill(value);
  return bytes;
}

struct Read {
  SectorOutcome outcome;
  uint8_t value;  // every byte of what it delivered
};

// The reads go into one record in the order listed. The outcome and the kept byte are compared
// only when damaged is true.
struct MergeCase {
  const char* name;
  std::vector<Read> reads;
  bool damaged;  // the record names the sector
  SectorOutcome outcome;
  uint8_t kept;  // every byte of what the record keeps
};

TEST(DamageRecordTest, ReadsOfOneSectorMerge) {
  constexpr auto kGood = SectorOutcome::kGood;
  constexpr auto kBad = SectorOutcome::kBadData;
  constexpr auto kDeleted = SectorOutcome::kDeleted;
  constexpr auto kDeletedBad = SectorOutcome::kDeletedBadData;
  constexpr auto kNotFound = SectorOutcome::kNotFound;
  // One byte has to describe a kept sector, so in the table the fill's first byte means the whole
  // fill text.
  const uint8_t fill = kNotFoundFill[0];
  const MergeCase cases[] = {
      {"good at once is no damage", {{kGood, 1}}, false, kGood, 0},
      {"not found keeps the fill", {{kNotFound, 0}, {kNotFound, 0}}, true, kNotFound, fill},
      {"bad bytes beat not found", {{kNotFound, 0}, {kBad, 7}, {kNotFound, 0}}, true, kBad, 7},
      {"the latest bad bytes", {{kBad, 1}, {kBad, 2}, {kBad, 3}}, true, kBad, 3},
      {"two that agree beat the latest",
       {{kBad, 1}, {kBad, 2}, {kBad, 1}, {kBad, 3}},
       true,
       kBad,
       1},
      {"a good read wins", {{kBad, 1}, {kBad, 1}, {kGood, 9}}, true, kGood, 9},
      {"good stays good", {{kNotFound, 0}, {kGood, 9}, {kBad, 1}}, true, kGood, 9},
      {"deleted counts as recovered", {{kBad, 1}, {kDeleted, 4}, {kBad, 2}}, true, kDeleted, 4},
      {"a deleted mark stays on bad bytes", {{kDeletedBad, 1}, {kBad, 2}}, true, kDeletedBad, 2},
  };
  // 40 * 2 * 9 = 720 sectors, 9 * 512 = 4608 bytes a side, 720 * 512 = 368640 bytes in all.
  const DiskGeometry geometry{40, 2, 9, 720, 4608, 368640};
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case, or an earlier case's reads would join the merge.
    DamageRecord record;
    const uint16_t index = SectorIndex(geometry, 5, 1, 3);
    for (const Read& read : c.reads) {
      const SectorBytes bytes = Bytes(read.value);
      KeepRead(record, index, read.outcome, 0x10, bytes.data());
    }
    const DamagedSector* sector = FindDamage(record, index);
    // A sector whose first read was good does not enter the record; one that was recovered later
    // stays in it with the good bytes.
    ASSERT_EQ(sector != nullptr, c.damaged);
    EXPECT_EQ(SideDamaged(record, geometry, 5, 1), c.damaged);
    EXPECT_FALSE(SideDamaged(record, geometry, 5, 0));
    if (!sector) continue;
    EXPECT_EQ(sector->outcome, c.outcome);
    // Expects the real fill text when the row names its first byte, otherwise a sector of one
    // repeated value.
    EXPECT_EQ(sector->bytes, Bytes(c.kept) == Bytes(fill) ? kNotFoundFill : Bytes(c.kept));
    EXPECT_EQ(SectorsLost(record), Lost(c.outcome) ? 1 : 0);
  }
}

TEST(DamageRecordTest, TheKeptBytesGoOverTheStoredImage) {
  const DiskGeometry geometry{40, 2, 9, 720, 4608, 368640};
  DamageRecord record;
  const SectorBytes bad = Bytes(0xAA);
  KeepRead(record, SectorIndex(geometry, 0, 1, 9), SectorOutcome::kBadData, 0x10, bad.data());
  // The 0xAA bytes passed along with a sector not found are dropped in favour of the fill, which
  // the last overlay below shows.
  KeepRead(record, SectorIndex(geometry, 1, 0, 1), SectorOutcome::kNotFound, 0x04, bad.data());
  std::vector<uint8_t> image(4608, 0x11);
  OverlayDamage(record, geometry, 0, 1, image.data());
  // Sector 9 starts at 8 * 512 = 4096; byte 4095 still belongs to sector 8 and keeps the stored
  // value.
  EXPECT_EQ(image[8 * 512], 0xAA);
  EXPECT_EQ(image[8 * 512 - 1], 0x11);
  std::vector<uint8_t> untouched(4608, 0x11);
  OverlayDamage(record, geometry, 0, 0, untouched.data());
  EXPECT_EQ(untouched, std::vector<uint8_t>(4608, 0x11));
  // Reuses the buffer that was just shown unchanged; sector 1 lands at its start.
  OverlayDamage(record, geometry, 1, 0, untouched.data());
  EXPECT_TRUE(std::equal(kNotFoundFill.begin(), kNotFoundFill.end(), untouched.begin()));
  EXPECT_EQ(std::string(kNotFoundFill.begin(), kNotFoundFill.begin() + 16), "SECTOR NOT FOUND");
}

}  // namespace
}  // namespace mirrox
