/*
 * Checks the description text of a single processor and the state of a fresh object, with values
 * set directly and no agent or database.
 */
#include "analyser/devices/cpu/Processor.h"

#include <gtest/gtest.h>

namespace {

const std::string kWith = "<!=PRO_With=KZRMSG> with <!/PRO_With>";
const std::string kCache = "<!=PRO_Cache=KZRMSG> Cache<!/PRO_Cache>";

TEST(ProcessorTest, DescriptionShowsSpeedAndCache) {
  // Above 1000 MHz the speed is shown in GHz without needless zeros but with at least one decimal:
  // 3000 gives 3.0, 1050 gives 1.05, and 1000 itself stays in MHz. The cache is shown in MB only
  // for whole multiples of 1024, so 1536 stays in KB and 0 becomes 0MB.
  struct Case {
    int32_t mhz;
    int32_t cacheKB;
    int32_t level;
    const char* speed;
    const char* cache;
  } cases[] = {
      {2400, 512, 2, "2.4-GHz", "512KB L2"},    {1050, 512, 2, "1.05-GHz", "512KB L2"},
      {2133, 512, 2, "2.133-GHz", "512KB L2"},  {3000, 2048, 3, "3.0-GHz", "2MB L3"},
      {1000, 256, 2, "1000-MHz", "256KB L2"},   {1001, 1024, 2, "1.001-GHz", "1MB L2"},
      {1010, 1536, 2, "1.01-GHz", "1536KB L2"}, {1100, 0, 2, "1.1-GHz", "0MB L2"},
      {999, 0, 0, "999-MHz", "0MB L0"},         {-5, 512, 2, "-5-MHz", "512KB L2"},
  };
  for (const Case& c : cases) {
    Processor p;
    p.SetProcessorName("X");
    p.SetMHz(c.mhz);
    p.SetCacheKB(c.cacheKB);
    p.SetCacheLevel(c.level);
    EXPECT_EQ(p.GetDescription(), "X " + std::string(c.speed) + kWith + c.cache + kCache) << c.mhz;
  }
}

TEST(ProcessorTest, StartsUnnamedAndAbsentAndKeepsTheFieldWidths) {
  Processor p;
  EXPECT_EQ(p.GetObjectName(), "Processor");
  EXPECT_FALSE(p.IsPresent());
  EXPECT_EQ(p.GetDescription(), "Unknown 0-MHz" + kWith + "0MB L0" + kCache);

  // Slot and cache size keep only the low 16 bits, so 65539 becomes 3 and 66048 becomes 512. The
  // status keeps its sign.
  p.SetSlot(65536 + 3);
  p.SetCacheKB(65536 + 512);
  p.SetProcessorStatus(-1);
  EXPECT_EQ(p.GetSlot(), 3);
  EXPECT_EQ(p.GetCacheKB(), 512);
  EXPECT_EQ(p.GetProcessorStatus(), -1);

  // Not a tree node and never sampled: the slots read, show and store nothing.
  std::vector<std::string> lines;
  EXPECT_TRUE(p.GetConfigSummary(lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(p.GetConfigDetails().empty());
  EXPECT_TRUE(p.GetConfigSQL("S", "2024-01-01 00:00:00").empty());
  EXPECT_EQ(p.GetTreeLabel(), "Generic Object");
}

}  // namespace
