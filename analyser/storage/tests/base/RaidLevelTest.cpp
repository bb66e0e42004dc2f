/*
 * Sets a RAID level from the numeric codes of two sources and checks the level, the comparison
 * with a code and the description text. The same number can mean different levels in the two code
 * sets, so the setter that is called decides the result: 4 gives RAID 4 as a fault-tolerance code
 * and RAID 0+1 as an ATA code.
 */
#include "analyser/storage/base/RaidLevel.h"

#include <gtest/gtest.h>

#include <string>

#include "analyser/storage/StorageTags.h"

namespace {

struct CodeCase {
  int32_t code;
  int32_t level;
};

TEST(RaidLevelTest, FaultToleranceCodesGiveTheirLevels) {
  const CodeCase cases[] = {{2, RaidLevel::kRaid0},   {3, RaidLevel::kRaid1},   {4, RaidLevel::kRaid4},
                            {5, RaidLevel::kRaid5},   {6, RaidLevel::kUnknown}, {7, RaidLevel::kTvp},
                            {1, RaidLevel::kUnknown}, {8, RaidLevel::kUnknown}, {0, RaidLevel::kUnknown},
                            {-3, RaidLevel::kUnknown}};
  for (const CodeCase& c : cases) {
    RaidLevel level;
    level.SetFromFaultTolerance(c.code);
    EXPECT_EQ(level.GetLevel(), c.level) << c.code;
    // Holds for undefined codes as well: -3 and the level it produced are both unknown, so they
    // match.
    EXPECT_TRUE(level.MatchesFaultTolerance(c.code)) << c.code;
  }
}

TEST(RaidLevelTest, AtaCodesGiveTheirLevels) {
  const CodeCase cases[] = {{2, RaidLevel::kRaid0},
                            {3, RaidLevel::kRaid1},
                            {4, RaidLevel::kRaid01},
                            {5, RaidLevel::kUnknown},
                            {1, RaidLevel::kUnknown}};
  for (const CodeCase& c : cases) {
    RaidLevel level;
    // Starts from RAID 5, so an undefined ATA code has to overwrite a known level with unknown and
    // not just leave it alone.
    level.SetFromFaultTolerance(5);
    level.SetFromCode(c.code);
    EXPECT_EQ(level.GetLevel(), c.level) << c.code;
  }
}

// The comparison is made between levels and not between raw codes. After code 6 the level is
// unknown, so 1 and 99 match too.
TEST(RaidLevelTest, MatchesOnlyTheCodeOfItsOwnLevel) {
  RaidLevel level;
  level.SetFromFaultTolerance(5);
  EXPECT_TRUE(level.MatchesFaultTolerance(5));
  EXPECT_FALSE(level.MatchesFaultTolerance(4));
  EXPECT_FALSE(level.MatchesFaultTolerance(6));
  level.SetFromFaultTolerance(6);
  // The agents' "unknown" and codes they do not define all mean level 0.
  EXPECT_TRUE(level.MatchesFaultTolerance(1));
  EXPECT_TRUE(level.MatchesFaultTolerance(99));
  EXPECT_FALSE(level.MatchesFaultTolerance(2));
  level.Clear();
  EXPECT_EQ(level.GetLevel(), RaidLevel::kUnknown);
}

TEST(RaidLevelTest, DescriptionsByLevelAndDriveCount) {
  struct Case {
    int32_t faultTolerance;  // -1: ATA code 4 (RAID 0+1)
    int32_t drives;          // 0: GetDescription
    const char* tag;
    const char* text;
  };
  // A mirror is called RAID 1 only with exactly two drives; 1 and 4 drives both give RAID 0+1. For
  // RAID 0 a single drive has its own text.
  const Case cases[] = {
      {2, 0, "RAID_0_Desc", "Striped (RAID 0)"},
      {2, 1, "RAID_0_Single_Desc", "Single Disk (RAID 0)"},
      {2, 3, "RAID_0_Desc", "Striped (RAID 0)"},
      {3, 0, "RAID_1_Desc", "Mirrored (RAID 1)"},
      {3, 2, "RAID_1_Desc", "Mirrored (RAID 1)"},
      {3, 4, "RAID_01_Desc", "Striped and Mirrored (RAID 0+1)"},
      {3, 1, "RAID_01_Desc", "Striped and Mirrored (RAID 0+1)"},
      {-1, 0, "RAID_01_Desc", "Striped and Mirrored (RAID 0+1)"},
      {4, 0, "RAID_4_Desc", "Parity (RAID 4)"},
      {5, 3, "RAID_5_Desc", "Distributed Parity (RAID 5)"},
      {7, 0, "TVP_Desc", "Tervane Parity"},
      {6, 0, "Unknown_RAID_Desc", "Unknown RAID Level"},
      {6, 1, "Unknown_RAID_Desc", "Unknown RAID Level"},
  };
  for (const Case& c : cases) {
    RaidLevel level;
    // RAID 0+1 comes only from ATA code 4, as no fault-tolerance code in these tables yields that
    // level.
    if (c.faultTolerance < 0) {
      level.SetFromCode(4);
    } else {
      level.SetFromFaultTolerance(c.faultTolerance);
    }
    const std::string text = c.drives == 0 ? level.GetDescription() : level.GetDescriptionForDrives(c.drives);
    EXPECT_EQ(text, StorageMsg(c.tag, c.text)) << c.faultTolerance << " " << c.drives;
  }
}

}  // namespace
