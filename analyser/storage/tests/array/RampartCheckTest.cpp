/*
 * Tests the re-check that tells whether a controller or a logical drive has changed since
 * discovery. Each object keeps SNMP identifiers beside the values read from them; InValidateConfig
 * reads the identifiers again and returns true on a difference or a failed read, leaving the kept
 * values alone. The helpers build objects that agree with the arraycheck agent, a test then alters
 * a kept value, an identifier or the agent, and LogCapture shows what was logged. Agent and log
 * file are shared, so a test that changes the agent or removes the log puts it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analyser/storage/tests/array/ArrayTestEnv.h"
#include "analyser/storage/tests/array/ArrayTreeBuilder.h"
#include "tests/support/TestEnv.h"

namespace arraytest {
namespace {

// Empties the log and reports what a call added to it.
class LogCapture {
 public:
  // Writing the empty file also turns logging on, as the log then exists. Construct the object
  // after the set-up and just before the call under test.
  LogCapture() { kzr::test::WriteFile(LogFile(), ""); }
  std::string Text() const { return kzr::test::ReadFile(LogFile()); }
  // Whether the texts appear in this order.
  bool InOrder(const std::vector<std::string>& texts) const {
    const std::string log = Text();
    size_t at = 0;
    for (const std::string& text : texts) {
      // Each search starts after the previous match, so a wrong order fails, while other lines may
      // stand in between. An empty list gives true, which is why the unchanged cases also compare
      // the whole log with an empty text.
      at = log.find(text, at);
      if (at == std::string::npos) return false;
      at += text.size();
    }
    return true;
  }
};

// A controller as the discovery of "arraycheck" keeps it: role 3, status 2,
// cache status 3, 16 MB write cache, read percentage 50.
std::unique_ptr<KZRRampartCntlr> CheckedController() {
  auto c = MakeController(1, 3);
  // Each identifier is paired with the value the agent holds under it, so an unaltered controller
  // compares as equal.
  c->SetRoleOid(kCntlrTable + ".9.1");
  c->SetRole(3);
  c->SetStatusOid(kCntlrTable + ".10.1");
  c->SetCntlrStatus(2);
  c->SetCacheStatusOid(kAccelTable + ".2.1");
  c->SetCacheStatus(3);
  c->SetWriteCacheOid(kAccelTable + ".3.1");
  // Kept in MB while the agent reports KB: 16384 / 1024 = 16.
  c->SetWriteCacheMb(16);
  c->SetReadRatioOid(kAccelTable + ".13.1");
  c->SetReadPercent(50);
  // With valid ratios the read percentage is compared, and without them the write size.
  c->SetCacheRatiosValid(true);
  return c;
}

// Logical drive 1.0 as "arraycheck" has it: RAID 5, status 2, cache 3,
// 69460 MB, stripe 64 KB.
void KeepLogicalDrive(KZRRampartLgclDrive& l) {
  // Controller 1, logical drive 0. The row follows the column, so the size is read from column 9
  // as .9.1.0.
  const std::string row = ".1.0";
  l.SetFaultToleranceOid(kLogicalTable + ".3" + row);
  l.SetStatusOid(kLogicalTable + ".4" + row);
  l.SetCacheStatusOid(kLogicalTable + ".7" + row);
  l.SetSizeOid(kLogicalTable + ".9" + row);
  l.SetStripeSizeOid(kLogicalTable + ".13" + row);
  l.GetRaidLevel().SetFromFaultTolerance(5);
  l.SetLdStatus(2);
  l.SetCacheStatus(3);
  l.SetSizeMb(69460);
  l.SetStripeSizeKb(64);
}

TEST(RampartCheckTest, ControllerComparesRoleStatusAndCacheWithoutUpdatingThem) {
  auto session = OpenSession("arraycheck");
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*change)(KZRRampartCntlr&);
    bool changed;
    std::vector<std::string> log;
  };
  // One difference is enough for the equal values to be logged too: the role case also expects the
  // status pair 2 and 2 and the cache result 0.
  const std::vector<Case> cases{
      {"nothing", [](KZRRampartCntlr&) {}, false, {}},
      {"role",
       [](KZRRampartCntlr& c) { c.SetRole(4); },
       true,
       {"In KZRRampartCntlr invalidate config - Begin", "new role = 3 - old role = 4",
        "new status = 2 - old status = 2", "the value of cache changed is = 0",
        "In KZRRampartCntlr invalidate config - End"}},
      {"status", [](KZRRampartCntlr& c) { c.SetCntlrStatus(5); }, true, {"new status = 2 - old status = 5"}},
      {"read percentage",
       [](KZRRampartCntlr& c) { c.SetReadPercent(40); },
       true,
       {"the value of cache changed is = 1"}},
      {"cache status", [](KZRRampartCntlr& c) { c.SetCacheStatus(4); }, true, {"the value of cache changed is = 1"}},
      {"write size without ratios, same",
       [](KZRRampartCntlr& c) {
         // The kept 7 differs from the agent's 50 but is not looked at while the ratios are
         // invalid. The write size still matches, so the result is false.
         c.SetCacheRatiosValid(false);
         c.SetReadPercent(7);
       },
       false,
       {}},
      {"write size without ratios, other",
       [](KZRRampartCntlr& c) {
         // The kept 8 MB stands against the agent's 16384 KB, which is 16 MB.
         c.SetCacheRatiosValid(false);
         c.SetWriteCacheMb(8);
       },
       true,
       {"the value of cache changed is = 1"}},
      {"cache status 0: cache identifiers not read",
       [](KZRRampartCntlr& c) {
         // The agent reports cache status 3, yet a kept 0 skips the cache comparison. The two
         // identifiers lead to no value, so reading either would fail and give true.
         c.SetCacheStatus(0);
         c.SetCacheStatusOid(".1.3.6.1.4.1.232.99.1");
         c.SetReadRatioOid(".1.3.6.1.4.1.232.99.2");
       },
       false,
       {}},
      {"role unreadable",
       [](KZRRampartCntlr& c) { c.SetRoleOid(".1.3.6.1.4.1.232.99.1"); },
       true,
       {"KZRRampartCntlr::InValidateConfig SNMPGet 1 failed"}},
      {"cache status unreadable",
       [](KZRRampartCntlr& c) { c.SetCacheStatusOid(".1.3.6.1.4.1.232.99.1"); },
       true,
       {"KZRRampartCntlr::InValidateConfig SNMPGet 3 failed"}},
  };
  // The unreadable cases expect true because a failed read counts as a change; the number in their
  // log text tells which read it was.
  for (const Case& k : cases) {
    auto c = CheckedController();
    k.change(*c);
    // Taken after the change, so it is the altered role, 4 in the role case, that the check must
    // leave as it is.
    const int32_t role = c->GetRole();
    LogCapture log;
    EXPECT_EQ(c->InValidateConfig(*session), k.changed) << k.what;
    EXPECT_TRUE(log.InOrder(k.log)) << k.what << "\n" << log.Text();
    if (!k.changed) {
      EXPECT_EQ(log.Text(), "") << k.what;
    }
    EXPECT_EQ(c->GetRole(), role) << "kept values are never updated";
  }
}

TEST(RampartCheckTest, ControllerReReadsTheAgent) {
  auto session = OpenSession("arraycheck");
  auto c = CheckedController();
  EXPECT_FALSE(c->InValidateConfig(*session));
  ASSERT_TRUE(Simulator().SetInteger("arraycheck", kCntlrTable + ".9.1", 4));
  EXPECT_TRUE(c->InValidateConfig(*session));
  // Back at 3 the result is false again, which it would not be if the check had stored the 4 it
  // read. This also restores the shared agent for the other tests.
  ASSERT_TRUE(Simulator().SetInteger("arraycheck", kCntlrTable + ".9.1", 3));
  EXPECT_FALSE(c->InValidateConfig(*session));
}

TEST(RampartCheckTest, ChangedRoleWithLoggingOffGivesTrueAndNoLine) {
  auto session = OpenSession("arraycheck");
  auto c = CheckedController();
  c->SetRole(4);
  // With the file gone logging is off. The result must not depend on that, and the check must not
  // create the file again.
  std::filesystem::remove(LogFile());
  EXPECT_TRUE(c->InValidateConfig(*session));
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  // Brings the log back for the tests that follow.
  kzr::test::WriteFile(LogFile(), "");
}

TEST(RampartCheckTest, ControllerAsksItsArraysLogicalDrives) {
  auto session = OpenSession("arraycheck");
  auto c = CheckedController();
  TreeParts parts;
  // No bus is added to the parts, so the controller has to create bus 0 from the drives' bus
  // numbers during Assemble.
  for (int32_t i = 0; i < 3; ++i) parts.AddDrive(1, 0, i, i);
  KZRRampartLgclDrive* l = parts.AddLogicalDrive(1, 0, {0, 1, 2});
  KeepLogicalDrive(*l);
  Assemble(*c, parts);
  EXPECT_FALSE(c->InValidateConfig(*session));
  // The pointer still leads to the drive that the controller asks, so the next check sees this
  // change.
  l->SetSizeMb(1000);
  LogCapture log;
  EXPECT_TRUE(c->InValidateConfig(*session));
  // The drive's lines come first, because the array reports its result after the logical drive has
  // answered.
  EXPECT_TRUE(log.InOrder({"KZRRampartLgclDrive invalidate config - Begin", "new size = 69460 - old size = 1000",
                           "KZRArray::InValidateConfig returned true"}))
      << log.Text();
}

TEST(RampartCheckTest, LogicalDriveComparesFiveValues) {
  auto session = OpenSession("arraycheck");
  struct Case {
    const char* what;
    void (*change)(KZRRampartLgclDrive&);
    bool changed;
    std::vector<std::string> log;
  };
  // The first changed case alters just the fault tolerance, code 3 against the agent's 5: the
  // result is true although the four pairs expected in the log are equal.
  const std::vector<Case> cases{
      {"nothing", [](KZRRampartLgclDrive&) {}, false, {}},
      {"fault tolerance only",
       [](KZRRampartLgclDrive& l) { l.GetRaidLevel().SetFromFaultTolerance(3); },
       true,
       {"KZRRampartLgclDrive invalidate config - Begin", "new status = 2 - old status = 2",
        "new StripFactor = 64 - old StripFactor = 64", "new size = 69460 - old size = 69460",
        "new cache status = 3 - old cache status = 3", "KZRRampartLgclDrive invalidate config - End"}},
      {"status", [](KZRRampartLgclDrive& l) { l.SetLdStatus(3); }, true, {"new status = 2 - old status = 3"}},
      {"stripe",
       [](KZRRampartLgclDrive& l) { l.SetStripeSizeKb(128); },
       true,
       {"new StripFactor = 64 - old StripFactor = 128"}},
      {"cache",
       [](KZRRampartLgclDrive& l) { l.SetCacheStatus(2); },
       true,
       {"new cache status = 3 - old cache status = 2"}},
      {"stripe unreadable",
       [](KZRRampartLgclDrive& l) { l.SetStripeSizeOid(".1.3.6.1.4.1.232.99.3"); },
       true,
       {"KZRRampartLgclDrive::InValidateConfig SNMPGet 3 failed"}},
  };
  for (const Case& k : cases) {
    // The drive stands alone, without controller or array, since its check needs just its own
    // identifiers and values. A new one for each case keeps the changes apart.
    KZRRampartLgclDrive l;
    KeepLogicalDrive(l);
    k.change(l);
    LogCapture log;
    EXPECT_EQ(l.InValidateConfig(*session), k.changed) << k.what;
    EXPECT_TRUE(log.InOrder(k.log)) << k.what << "\n" << log.Text();
    if (!k.changed) {
      EXPECT_EQ(log.Text(), "") << k.what;
    }
  }
}

}  // namespace
}  // namespace arraytest
