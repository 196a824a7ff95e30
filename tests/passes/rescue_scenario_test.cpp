// Copies under --rescue: a damaged source read past its damage, the salvaged
// bytes and the outcome of every sector kept for each target, the map at the
// end of the read, exit status 3 while sectors stay lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/bios.h"
#include "store/damage.h"
#include "support/scenario.h"

namespace mirrox {
namespace {

using namespace testing;
using platform::SectorOutcome;

constexpr size_t kSector = 512;

// The tests plant damage in the source, queue the answers to the prompts and then check three
// things: the screen, the target image and the exit status. Status 3 means a copy was made while
// sectors stayed lost, 0 that all were recovered, and 1 that the run ended in an error.
class RescueTest : public ScenarioTest {
 protected:
  // Rescue is switched on in the machine, not by `tail`. `rereads` counts the further attempts at
  // a bad sector, so the default of 2 makes three reads in all.
  int Run(const std::string& tail, uint8_t rereads = 2) {
    t.pc.rescue = {true, rereads};
    t.SetCommandLine(tail);
    return t.Run();
  }
  std::string Start() const {
    return kBanner + InsertLine("SOURCE", 'A') + InsertLine("TARGET", 'B') + kPressAnyKey +
           CopyingLine(*format);
  }
  // The byte offset of a sector in an image ordered by cylinder, head and sector. Sectors count
  // from 1, hence the minus one: cylinder 7, head 0, sector 9 is sector (14 * 9 + 8) = 134 from
  // the start, at byte 68608.
  size_t Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const {
    return ((size_t{cylinder} * format->heads + head) * format->sectorsPerTrack + sector - 1u) *
           kSector;
  }
  std::vector<uint8_t> SectorIn(const std::vector<uint8_t>& image, uint8_t cylinder, uint8_t head,
                                uint8_t sector) const {
    const auto at = image.begin() + static_cast<std::ptrdiff_t>(Offset(cylinder, head, sector));
    return {at, at + kSector};
  }
  // The source with its damage: a CRC error, a sector not found, a deleted sector.
  void DamagedSource() {
    // The diskette has to be in the drive before its sectors can be marked. Of the four marked
    // sectors only three are lost, because the deleted one still delivers its bytes.
    Source(360);
    platform::MemoryMedium* medium = t.MediumIn(0);
    medium->SetBadSector(2, 1, 4, platform::kStatusCrcError);
    medium->SetBadSector(2, 1, 5, platform::kStatusCrcError);
    medium->SetBadSector(7, 0, 9, platform::kStatusSectorNotFound);
    medium->SetDeletedSector(30, 1, 1);
  }
  // Counts the reads of one sector alone. The attempts at the whole side ask for more than one
  // sector and are left out. The BIOS has to log its calls for this count.
  size_t ReadCallsAt(uint8_t cylinder, uint8_t head, uint8_t sector) const {
    return static_cast<size_t>(std::count_if(
        t.pc.bios.calls.begin(), t.pc.bios.calls.end(), [&](const platform::DisketteCall& c) {
          return c.drive == 0 && c.function == platform::kDiskRead && c.count == 1 &&
                 c.cylinder == cylinder && c.head == head && c.sector == sector;
        }));
  }
};

// The question that follows a read with lost sectors. A key starts another reading and N ends
// them, so a damaged run needs one more answer in its keys than a clean one.
std::string AnotherReading(char drive = 'A') {
  return std::string("\nInsert SOURCE diskette in drive ") + drive +
         ": for another reading\n\nPress any key when ready, N for no more readings . . .\n";
}

// The map has a row only for a head and sector with something to report, and a column for each
// cylinder; the "-" of sector 9 stands under cylinder 7. The deleted sector appears as D but
// counts as recovered, so 717 of 720 remain, which is 99.6% and shown as 99.
const std::string kDamageMap =
    "\nDamage map: . good  B bad data  D deleted  X deleted, bad data  - not found\n"
    "\nCylinder          0         1         2         3\n"
    "                  0123456789012345678901234567890123456789\n"
    "Head 0, sector  9 .......-................................\n"
    "Head 1, sector  1 ..............................D.........\n"
    "Head 1, sector  4 ..B.....................................\n"
    "Head 1, sector  5 ..B.....................................\n"
    "\n717 of 720 sectors recovered (99 %), 1 reading\n";

TEST_F(RescueTest, ADamagedSourceIsReadPastItsDamageAndCopiedWithIt) {
  DamagedSource();
  Target(360);
  // The first "n" declines another reading, the second another copy.
  t.keys.AddText(" nn");
  t.pc.bios.logCalls = true;
  EXPECT_EQ(Run("A: B: /S"), 3);
  // A damaged side counts as read in its progress line: cylinder 2, head 1 is the sixth side, and
  // 6 * 4608 bytes are 27 KB or 7%.
  ExpectScreen(Start() +
                   "\n  Reading...     27 kb (7%) - Track 2, Head 1: sectors 4-5 lost (CRC data "
                   "error)\n"
                   "  Reading...     67 kb (18%) - Track 7, Head 0: sector 9 lost (Sector not "
                   "found)\n"
                   "  Reading...    360 kb (100%)\n" +
                   AnotherReading() + kDamageMap + WriteLines(*format) +
                   "\n3 sectors of this copy not the original: the target cannot mark them bad\n" +
                   AskAnother("n"),
               Screen());
  const std::vector<uint8_t> copy = ImageIn(1);
  // Bad data keeps the bytes the drive delivered, a deleted sector its bytes;
  // a sector not found holds the fill the manual names.
  EXPECT_EQ(SectorIn(copy, 2, 1, 4), SectorIn(source, 2, 1, 4));
  EXPECT_EQ(SectorIn(copy, 30, 1, 1), SectorIn(source, 30, 1, 1));
  EXPECT_EQ(SectorIn(copy, 7, 0, 9),
            std::vector<uint8_t>(kNotFoundFill.begin(), kNotFoundFill.end()));
  // Apart from the fill in the one sector that was not found, the copy equals the source, so the
  // damage has not shifted or spoiled any neighbour.
  std::vector<uint8_t> expected = source;
  std::copy(kNotFoundFill.begin(), kNotFoundFill.end(),
            expected.begin() + static_cast<std::ptrdiff_t>(Offset(7, 0, 9)));
  EXPECT_EQ(copy, expected);
  // A bad sector is read once and twice again; a good one of a damaged side once.
  EXPECT_EQ(ReadCallsAt(2, 1, 4), 3u);
  EXPECT_EQ(ReadCallsAt(7, 0, 9), 3u);
  EXPECT_EQ(ReadCallsAt(2, 1, 3), 1u);
  // The deleted sector came with good data, so there is no reason to read it again.
  EXPECT_EQ(ReadCallsAt(30, 1, 1), 1u);
}

// The journal tells the damaged read as it happened: each side's read with
// its tries, each sector read alone, the damage the readings left, the end.
TEST_F(RescueTest, TheJournalTellsEachSideAndSectorAndTheDamageLeft) {
  DamagedSource();
  Target(360);
  t.keys.AddText(" nn");
  std::vector<journal::SideRead> failed_sides;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::vector<uint16_t>> sector_reads;
  size_t sides_read = 0, sides_written = 0;
  std::vector<DamagedSector> damage;
  std::optional<journal::ProgramEnds> end;
  t.journal = [&](const journal::Event& event) {
    if (const auto* side = std::get_if<journal::SideRead>(&event)) {
      ++sides_read;
      if (side->status != 0) failed_sides.push_back(*side);
      EXPECT_EQ(side->bytes.empty(), side->status != 0);
    } else if (const auto* sector = std::get_if<journal::SectorRead>(&event)) {
      sector_reads[{sector->track, sector->head, sector->sector}].push_back(sector->status);
    } else if (const auto* read = std::get_if<journal::SourceRead>(&event)) {
      damage.assign(read->damage.begin(), read->damage.end());
      EXPECT_EQ(read->readings, 1);
    } else if (std::holds_alternative<journal::SideWritten>(event)) {
      ++sides_written;
    } else if (const auto* ends = std::get_if<journal::ProgramEnds>(&event)) {
      end = *ends;
    }
  };
  EXPECT_EQ(Run("A: B: /S"), 3);
  EXPECT_EQ(sides_read, 80u);
  EXPECT_EQ(sides_written, 80u);
  ASSERT_EQ(failed_sides.size(), 3u) << "a deleted mark fails the side's read too";
  EXPECT_EQ(failed_sides[0].track, 2);
  EXPECT_EQ(failed_sides[0].head, 1);
  EXPECT_EQ(failed_sides[0].status, platform::kStatusCrcError);
  EXPECT_EQ(failed_sides[0].attempts, 4) << "the BIOS call's tries";
  EXPECT_EQ(failed_sides[1].status, platform::kStatusSectorNotFound);
  EXPECT_EQ(failed_sides[2].track, 30);
  const std::vector<uint16_t> crc(3, platform::kStatusCrcError);
  EXPECT_EQ((sector_reads[{2, 1, 4}]), crc) << "read once, and twice again";
  EXPECT_EQ((sector_reads[{2, 1, 3}]), std::vector<uint16_t>{0});
  EXPECT_EQ((sector_reads[{7, 0, 9}]), std::vector<uint16_t>(3, platform::kStatusSectorNotFound));
  ASSERT_EQ(damage.size(), 4u);
  DiskGeometry g;
  g.heads = format->heads;
  g.sectorsPerTrack = format->sectorsPerTrack;
  EXPECT_EQ(damage[0].index, SectorIndex(g, 2, 1, 4));
  EXPECT_EQ(damage[0].outcome, SectorOutcome::kBadData);
  EXPECT_EQ(damage[2].outcome, SectorOutcome::kNotFound);
  EXPECT_EQ(damage[3].outcome, SectorOutcome::kDeleted);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 3);
  EXPECT_EQ(end->cause, journal::EndCause::kDeclined);
  EXPECT_TRUE(end->sectorsLeftLost);
}

// A side that fails without --rescue ends the run: the journal says so, with
// the message and the diskette call that failed.
TEST_F(RescueTest, TheJournalEndsWithTheErrorAndWhereItHappened) {
  DamagedSource();
  Target(360);
  t.keys.AddText(" ");
  std::optional<journal::ProgramEnds> end;
  t.journal = [&](const journal::Event& event) {
    if (const auto* ends = std::get_if<journal::ProgramEnds>(&event)) end = *ends;
  };
  t.SetCommandLine("A: B: /S");
  EXPECT_EQ(t.Run(), 1);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->cause, journal::EndCause::kError);
  EXPECT_EQ(end->message, "CRC data error (Cylinder: 2, Head: 1)");
  ASSERT_TRUE(end->where);
  EXPECT_EQ(end->where->drive, 0);
  EXPECT_EQ(end->where->cylinder, 2);
  EXPECT_EQ(end->where->head, 1);
}

TEST_F(RescueTest, ATargetThatKeepsDamageGetsEveryOutcome) {
  DamagedSource();
  Target(360)->keepsDamage = true;
  t.keys.AddText(" nn");
  // The status stays 3 although the target can record the damage, because it reports what was lost
  // from the source. Only the line about sectors that cannot be marked goes away, and /V does not
  // turn the marked sectors into an error.
  EXPECT_EQ(Run("A: B: /S /V"), 3);
  const std::map<std::tuple<uint8_t, uint8_t, uint8_t>, SectorOutcome> expected = {
      {{2, 1, 4}, SectorOutcome::kBadData},
      {{2, 1, 5}, SectorOutcome::kBadData},
      {{7, 0, 9}, SectorOutcome::kNotFound},
      {{30, 1, 1}, SectorOutcome::kDeleted},
  };
  EXPECT_EQ(t.MediumIn(1)->keptDamage, expected);
  EXPECT_EQ(Screen().find("not the original"), std::string::npos) << Screen();
}

TEST_F(RescueTest, EveryTargetOfAMultiCopyRunGetsTheSameDamage) {
  DamagedSource();
  Target(360)->keepsDamage = true;
  auto second = FormattedMedium(360, 3);
  second.keepsDamage = true;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, SectorOutcome> first_kept;
  t.keys.AddText(" ny");
  t.keys.Add(' ', [&] {
    // The outcomes of the first target have to be taken before Insert() puts the second diskette
    // in its place.
    first_kept = t.MediumIn(1)->keptDamage;
    t.Insert(1, second);
  });
  t.keys.AddText("n");
  EXPECT_EQ(Run("A: B: /S /M"), 3);
  EXPECT_EQ(first_kept.size(), 4u);
  // The keys answer the question about another reading only once, so the second target gets the
  // outcomes of the same read as the first.
  EXPECT_EQ(t.MediumIn(1)->keptDamage, first_kept);
  EXPECT_EQ(ImageIn(1).size(), source.size());
}

TEST_F(RescueTest, ASideThatReadsSectorBySectorHasNoDamage) {
  Source(360);
  // The whole side fails its four attempts; its sectors then read one by one.
  t.MediumIn(0)->FailNext(4, 0, 4, platform::kStatusCrcError);
  Target(360);
  // No sector stays lost, so there is no question about another reading and one "n" is enough. The
  // recovery summary is still printed, without a map.
  t.keys.AddText(" n");
  EXPECT_EQ(Run("A: B: /S /C"), 0);
  ExpectScreen(Start() + ReadLines(*format) +
                   "\n720 of 720 sectors recovered (100 %), 1 reading\n" + CompareLines(*format) +
                   WriteLines(*format) + CompareLines(*format) + AskAnother("n"),
               Screen());
  EXPECT_EQ(ImageIn(1), source);
}

// Every other sector of the last side of a 2.88 MB diskette lost: the side's
// line takes a row of its own and names what fits of its list; no row of the
// screen passes 80 columns.
TEST_F(RescueTest, AScatteredDamageLineFitsTheScreen) {
  // Both drives have to be of the 2.88 MB type before such diskettes go in.
  for (const uint8_t drive : {uint8_t{0}, uint8_t{1}})
    t.pc.bios.AttachDrive(drive, platform::k2880);
  Source(2880);
  for (uint8_t s = 1; s <= 36; s += 2) {
    t.MediumIn(0)->SetBadSector(79, 1, s, platform::kStatusCrcError);
  }
  Target(2880);
  t.keys.AddText(" nn");
  EXPECT_EQ(Run("A: B: /S"), 3);
  // Only the block of cylinders 40 to 79 is printed, since cylinders 0 to 39 have no damage.
  std::string map =
      "\nDamage map: . good  B bad data  D deleted  X deleted, bad data  - not found\n"
      "\nCylinder          4         5         6         7\n"
      "                  0123456789012345678901234567890123456789\n";
  for (int s = 1; s <= 36; s += 2) {
    // 39 dots put the B in the last column, which is cylinder 79. One-digit sector numbers get a
    // space in front to keep the rows in line.
    map += std::string("Head 1, sector ") + (s < 10 ? " " : "") + std::to_string(s) + " " +
           std::string(39, '.') + "B\n";
  }
  const std::string screen = Screen();
  ExpectScreen(Start() + ReadLines(*format) +
                   " - Track 79, Head 1: sectors 1, 3, 5, 7, 9, 11 and 12 more lost (CRC data "
                   "error)\n" +
                   AnotherReading() + map + "\n5742 of 5760 sectors recovered (99 %), 1 reading\n" +
                   WriteLines(*format) +
                   "\n18 sectors of this copy not the original: the target cannot mark them bad\n" +
                   AskAnother("n"),
               screen);
  for (size_t at = 0; at < screen.size();) {
    // The last row may have no line break; find() then gives npos, and the minimum turns that into
    // the end of the screen.
    const size_t end = std::min(screen.find('\n', at), screen.size());
    EXPECT_LE(end - at, 80u) << screen.substr(at, end - at);
    at = end + 1;
  }
}

TEST_F(RescueTest, ACompareLooksOnlyAtTheRecoveredSectors) {
  DamagedSource();
  Target(360)->keepsDamage = true;
  t.keys.AddText(" nn");
  EXPECT_EQ(Run("A: B: /S /C"), 3);
  const std::string screen = Screen();
  EXPECT_NE(screen.find("\nComparing the recovered sectors only\n" + CompareLines(*format)),
            std::string::npos)
      << screen;
  // The lost sectors must not come up as differences or read errors in the compare.
  EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
}

// Two readings with different damage give the original whole.
TEST_F(RescueTest, TwoReadingsMergeToTheOriginal) {
  Source(360);
  platform::MemoryMedium* first = t.MediumIn(0);
  // The first reading now holds a wrong byte in the sector it marks as bad. If the merge kept that
  // byte and not the one from the second reading, the final comparison with the source would fail.
  first->SectorData(2, 1, 4)[100] ^= 0x08;  // the bit the CRC error lost
  first->SetBadSector(2, 1, 4, platform::kStatusCrcError);
  first->SetBadSector(7, 0, 9, platform::kStatusSectorNotFound);
  platform::MemoryMedium second = MediumOf(source, *format);
  // The second diskette is bad in other places, which the first reading has already recovered.
  // These sectors must neither replace good data nor count as lost, hence "2 of 2".
  second.SetBadSector(9, 0, 1, platform::kStatusSectorNotFound);
  second.SetBadSector(12, 1, 2, platform::kStatusCrcError);
  Target(360);
  t.keys.Add(' ');
  // The key that accepts another reading swaps the diskette. Nothing is lost after that reading,
  // so the question does not come again and the next key answers the one about another copy.
  t.keys.Add(' ', [&] { t.Insert(0, second); });
  t.keys.AddText("n");
  EXPECT_EQ(Run("A: B: /S"), 0);
  ExpectScreen(Start() +
                   "\n  Reading...     27 kb (7%) - Track 2, Head 1: sector 4 lost (CRC data "
                   "error)\n"
                   "  Reading...     67 kb (18%) - Track 7, Head 0: sector 9 lost (Sector not "
                   "found)\n"
                   "  Reading...    360 kb (100%)\n" +
                   AnotherReading() + "\nReading 2: 2 of 2 lost sectors recovered\n" +
                   "\n720 of 720 sectors recovered (100 %), 2 readings\n" + WriteLines(*format) +
                   AskAnother("n"),
               Screen());
  EXPECT_EQ(ImageIn(1), source);
}

// A compare of the source under /C looks at what the reading in the drive
// gave, never at its own damage that the first reading mended; a reading
// that was refused holds nothing to compare.
TEST_F(RescueTest, ACompareOfSeveralReadingsLooksOnlyAtWhatTheLastGave) {
  Source(360);
  platform::MemoryMedium* first = t.MediumIn(0);
  first->SetBadSector(2, 1, 4, platform::kStatusCrcError);
  first->SetBadSector(7, 0, 9, platform::kStatusSectorNotFound);
  platform::MemoryMedium second = MediumOf(source, *format);
  second.SetBadSector(9, 0, 1, platform::kStatusSectorNotFound);
  second.SetBadSector(12, 1, 2, platform::kStatusCrcError);
  Target(360);
  t.keys.Add(' ');
  t.keys.Add(' ', [&] { t.Insert(0, second); });
  t.keys.AddText("n");
  t.pc.bios.logCalls = true;
  EXPECT_EQ(Run("A: B: /S /C"), 0);
  ExpectScreen(Start() +
                   "\n  Reading...     27 kb (7%) - Track 2, Head 1: sector 4 lost (CRC data "
                   "error)\n"
                   "  Reading...     67 kb (18%) - Track 7, Head 0: sector 9 lost (Sector not "
                   "found)\n"
                   "  Reading...    360 kb (100%)\n" +
                   AnotherReading() + "\nReading 2: 2 of 2 lost sectors recovered\n" +
                   "\n720 of 720 sectors recovered (100 %), 2 readings\n" +
                   "\nComparing this reading's sectors only: 718 from other readings not "
                   "compared\n" +
                   CompareLines(*format) + WriteLines(*format) +
                   "\nComparing the recovered sectors only\n" + CompareLines(*format) +
                   AskAnother("n"),
               Screen());
  EXPECT_EQ(ImageIn(1), source);
  // The two sectors the second reading gave are read once more by the
  // compare (after three reads of the first and one of the second); the
  // second's own damage, which the first read good, never.
  EXPECT_EQ(ReadCallsAt(2, 1, 4), 5u);
  EXPECT_EQ(ReadCallsAt(7, 0, 9), 5u);
  EXPECT_EQ(ReadCallsAt(9, 0, 1), 0u);
  EXPECT_EQ(ReadCallsAt(12, 1, 2), 0u);
}

TEST_F(RescueTest, ARefusedReadingInTheDriveIsNotCompared) {
  Source(360);
  t.MediumIn(0)->SetBadSector(7, 0, 9, platform::kStatusSectorNotFound);
  platform::MemoryMedium other = MediumOf(MakeImage(*format, "OTHER", 2), *format);
  Target(360);
  t.keys.Add(' ');
  t.keys.Add(' ', [&] { t.Insert(0, other); });
  t.keys.AddText("nn");
  EXPECT_EQ(Run("A: B: /S /C"), 3);
  const std::string screen = Screen();
  EXPECT_NE(screen.find("719 of 720 sectors recovered (99 %), 1 reading\n"
                        "\nComparing this reading's sectors only: 719 from other readings not "
                        "compared\n" +
                        CompareLines(*format) + WriteLines(*format)),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
}

// A further reading that is another diskette changes nothing of the copy.
TEST_F(RescueTest, AReadingOfAnotherDisketteIsRefused) {
  Source(360);
  t.MediumIn(0)->SetBadSector(7, 0, 9, platform::kStatusSectorNotFound);
  platform::MemoryMedium other = MediumOf(MakeImage(*format, "OTHER", 2), *format);
  Target(360);
  t.keys.Add(' ');
  t.keys.Add(' ', [&] { t.Insert(0, other); });
  // The refused reading brings the question back, so the first "n" ends the readings and the
  // second declines another copy.
  t.keys.AddText("nn");
  EXPECT_EQ(Run("A: B: /S"), 3);
  const std::string screen = Screen();
  // The first ten characters are enough to show that the map follows the second question. The rest
  // of kDamageMap belongs to DamagedSource() and does not fit the single lost sector here.
  EXPECT_NE(
      screen.find(AnotherReading() + "\nNot the diskette read before: this reading is not taken\n" +
                  AnotherReading() + kDamageMap.substr(0, 10)),
      std::string::npos)
      << screen;
  // The refused reading is not counted, so the summary still speaks of one.
  EXPECT_NE(screen.find("719 of 720 sectors recovered (99 %), 1 reading"), std::string::npos);
  std::vector<uint8_t> expected = source;
  std::copy(kNotFoundFill.begin(), kNotFoundFill.end(),
            expected.begin() + static_cast<std::ptrdiff_t>(Offset(7, 0, 9)));
  // The lost sector holds the fill and no bytes of the other diskette.
  EXPECT_EQ(ImageIn(1), expected);
}

TEST_F(RescueTest, ADriveThatFailsIsStillAnError) {
  Source(360);
  // Not ready is a fault of the drive, not of a sector, so rescue does not read past it. The run
  // stops with the six sides before cylinder 3 counted (27 KB), without a map or a question about
  // another reading, and one key is enough.
  t.MediumIn(0)->SetBadSector(3, 0, 2, platform::kStatusNotReady);
  Target(360);
  t.keys.AddText(" ");
  EXPECT_EQ(Run("A: B: /S"), 1);
  ExpectScreen(Start() + "\n  Reading...     27 kb (7%)\n" +
                   ErrorLine("Drive not ready (Cylinder: 3, Head: 0)"),
               Screen());
}

}  // namespace
}  // namespace mirrox
