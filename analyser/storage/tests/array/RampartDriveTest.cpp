/*
 * Checks what hangs below a RAID controller: logical drives, hard drives and buses, and the
 * message texts of logical drives. Labels and pages name the controller, array and role of a
 * drive, so those tests first build a tree with TreeParts and Assemble, then read the text; the
 * performance reasons need just a bare logical drive. The message test works on the shared
 * Analysis_Message table, replaces its rows for each language and ends by loading the English ones
 * again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/storage/base/KZRPhyArray.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/tests/array/ArrayTestEnv.h"
#include "analyser/storage/tests/array/ArrayTreeBuilder.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

namespace arraytest {
namespace {

using Lines = std::vector<std::string>;

TEST(RampartLogicalDriveTest, PerformanceKnownOnlyWithADiskNoRaid4AndAnOkStatus) {
  struct Case {
    const char* what;
    int32_t status;
    bool disk;
    int32_t faultTolerance;
    int32_t reasons;
    int32_t message;
  };
  // Reasons add up as bits: 1 for no disk, 2 for RAID 4, 4 for a status other than 2 or 10. RAID 4
  // without a disk is thus 3, and status 3 without a disk is 5. One message is chosen from them:
  // RAID 4 comes first (4602), then the missing disk (4601), then the status (4603).
  for (const Case& k : {
           Case{"status 10, disk, RAID 5", 10, true, 5, 0, 4600},
           Case{"status 2, disk, RAID 1", 2, true, 3, 0, 4600},
           Case{"RAID 4 without disk", 2, false, 4, 3, 4602},
           Case{"no disk", 2, false, 5, 1, 4601},
           Case{"status 3", 3, true, 5, 4, 4603},
           Case{"status 3, no disk", 3, false, 5, 5, 4601},
           Case{"RAID 4, status 3", 3, true, 4, 6, 4602},
       }) {
    OSPhysicalDisk disk(1, "1 F:");
    KZRRampartLgclDrive drive;
    drive.SetLdStatus(k.status);
    drive.GetRaidLevel().SetFromFaultTolerance(k.faultTolerance);
    if (k.disk) drive.SetOSPhysicalDisk(&disk);
    EXPECT_EQ(drive.MarkPerformanceKnown(), k.reasons == 0) << k.what;
    EXPECT_EQ(drive.GetUnknownReasons(), k.reasons) << k.what;
    // Starts from level 2 and message 1, so the checks below prove that the analysis overwrites
    // both. The level becomes 0 even when performance is known.
    drive.SetStatusMessage(2, 1);  // what an earlier analysis left
    EXPECT_TRUE(drive.AnalyzePerformance());
    EXPECT_EQ(drive.GetStatus(), 0) << k.what;
    EXPECT_EQ(drive.GetAnalysisMsgId(), k.message) << k.what;
  }
}

TEST(RampartLogicalDriveTest, PageNamesSizeControllerArrayRaidAndCache) {
  auto c = MakeController(1, 3);
  TreeParts parts;
  for (int32_t i = 0; i < 3; ++i) parts.AddDrive(1, 0, i, i);
  parts.AddDrive(1, 0, 3, 3);
  // The returned pointers are still used after Assemble, which hands over the objects without
  // replacing them.
  KZRRampartLgclDrive* three = parts.AddLogicalDrive(1, 0, {0, 1, 2});
  KZRRampartLgclDrive* one = parts.AddLogicalDrive(1, 1, {3});
  three->GetRaidLevel().SetFromFaultTolerance(5);
  three->SetSizeMb(69460);
  three->SetStripeSizeKb(64);
  // Cache status 3 reads as enabled on the page and 2 as disabled.
  three->SetCacheStatus(3);
  one->SetCacheStatus(2);
  Assemble(*c, parts);

  const Lines page = Plain(three->GetConfigDetails());
  ASSERT_EQ(page.size(), 6U);
  EXPECT_EQ(page[0], "*Logical Drive Configuration");
  EXPECT_EQ(page[1], "69460&nbsp;MB Capacity");
  EXPECT_EQ(page[2], "Defined On Rampart 640 in Slot 3");
  // The letter follows the logical drive's index, 0 for A and 1 for B. The count picks the
  // wording: "3&nbsp;Hard Drives" here, "1 Hard Drive" with a plain blank for the single one.
  EXPECT_EQ(page[3], "Part of Array A (3&nbsp;Hard Drives)");
  EXPECT_EQ(page[4], Plain(three->GetRAIDText()) + "&nbsp;with&nbsp;64&nbsp;KB Striping Factor");
  EXPECT_EQ(page[5], "Controller Caching Enabled");

  const Lines single = Plain(one->GetConfigDetails());
  EXPECT_EQ(single[3], "Part of Array B (1 Hard Drive)");
  EXPECT_EQ(single[5], "Controller Caching Disabled");

  // Without a controller the line names none.
  KZRRampartLgclDrive loose;
  EXPECT_EQ(Plain(loose.GetConfigDetails())[2], "Defined On ");
}

TEST(RampartPhysicalDriveTest, LabelEndsWithTheDrivesRole) {
  auto c = MakeController(1, 3);
  TreeParts parts;
  parts.AddDrive(1, 0, 0, 0);
  parts.AddDrive(1, 0, 1, 1);
  parts.AddDrive(1, 0, 2, 2, false);
  // Index 3 with SCSI ID 4: the label must show the ID, while GetArrayDrive and the member lists
  // use the index.
  parts.AddDrive(1, 0, 3, 4, false);
  // The second list names the spares. Drives 2 and 3 are both flagged as unassigned, so this list
  // is what makes one "(spare)" and the other "(unused)".
  parts.AddLogicalDrive(1, 0, {0, 1}, {2});
  Assemble(*c, parts);
  const struct {
    int32_t drive;
    const char* label;
  } cases[] = {
      {0, "ID 0: 18200-MB HDD (Array A)"}, {2, "ID 2: 18200-MB HDD (spare)"}, {3, "ID 4: 18200-MB HDD (unused)"}};
  for (const auto& k : cases) {
    EXPECT_EQ(Plain(c->GetArrayDrive(k.drive)->GetTreeLabel()), k.label);
  }
}

TEST(RampartPhysicalDriveTest, PageSpeedLineFollowsIdentificationAndFailure) {
  struct Case {
    const char* what;
    const char* model;
    int32_t status;
    int32_t speed;
    Lines tail;  // the lines after the membership line
  };
  const std::string ultra2 = Plain(SCSIProtocol(SCSIProtocol::kWideUltra2).GetName());
  const std::string ultra3 = Plain(SCSIProtocol(SCSIProtocol::kWideUltra3).GetName());
  // Speed 6 stands for Ultra3 and 5 for Ultra2. The first model supports 6, so 5 counts as reduced
  // and adds a notes section. With an unknown model there is no maximum to compare with, and the
  // page gives just the current speed. A drive with status 3 gets no speed line at all, even at 5.
  const std::vector<Case> cases{
      {"identified, full speed", "ORVAN VD3647C4F0", 2, 6, {"Drive is operating at its maximum supported SCSI speed."}},
      {"identified, reduced",
       "ORVAN VD3647C4F0",
       2,
       5,
       {"<br>", "*Configuration Notes", "Drive is operating at a reduced SCSI speed: " + ultra2 + "."}},
      {"not identified",
       "ORVAN XX999",
       2,
       6,
       {"The supported SCSI Protocol is unknown (operating at " + ultra3 + ")."}},
      {"failed", "ORVAN VD3647C4F0", 3, 5, {}},
  };
  for (const Case& k : cases) {
    auto c = MakeController(1, 3);
    TreeParts parts;
    parts.AddBus(1, 0);
    KZRRampartPhyDrive* drive = parts.AddDrive(1, 0, 0, 3);
    drive->SetDriveStatus(k.status);
    drive->SetProtocolFromSnmp(k.speed, 1);
    drive->LookupModel(k.model);
    parts.AddLogicalDrive(1, 0, {0});
    Assemble(*c, parts);
    const Lines page = Plain(drive->GetConfigDetails());
    ASSERT_GE(page.size(), 10U) << k.what;
    EXPECT_EQ(page[0], "*Drive Information");
    EXPECT_EQ(page[3], std::string("Drive Model: ") + k.model);
    EXPECT_EQ(page[4], "Drive Size:  18200 MB");
    EXPECT_EQ(page[5], "<br>");
    EXPECT_EQ(page[6], "*Configuration Information");
    EXPECT_EQ(page[7], "Attached to Port 0 of Rampart 640 in Slot 3.");
    EXPECT_EQ(page[9], " Part of Array A");
    EXPECT_EQ(Lines(page.begin() + 10, page.end()), k.tail) << k.what;
  }
  KZRRampartPhyDrive unknownSize;
  // A capacity of 0 means the size is not known, so the page prints "Unknown" and not "0 MB".
  unknownSize.SetCapacityMb(0);
  EXPECT_EQ(Plain(unknownSize.GetConfigDetails())[4], "Drive Size:  Unknown");
}

TEST(RampartBusTest, SubtreeStatusCountsOnlyConfiguredDrives) {
  struct Case {
    const char* what;
    int32_t spareLevel;
    int32_t memberLevel;
    bool known;
    int32_t expected;
  };
  // The spare's level 3 is left out, so members at 1 give 1. Otherwise the worst member counts: 2
  // and 1 give 2. With performance unknown the result is 0, although one member stands at 2.
  for (const Case& k : {Case{"failed spare at 3", 3, 1, true, 1}, Case{"member at 2", 1, 2, true, 2},
                        Case{"performance unknown", 3, 2, false, 0}}) {
    auto c = MakeController(1, 3);
    TreeParts parts;
    parts.AddBus(1, 0);
    parts.AddDrive(1, 0, 0, 0);
    parts.AddDrive(1, 0, 1, 1);
    KZRRampartPhyDrive* spare = parts.AddDrive(1, 0, 2, 2, false);
    spare->SetDriveStatus(3);
    parts.AddLogicalDrive(1, 0, {0, 1}, {2});
    Assemble(*c, parts);
    // GetBus returns the base type; the cast is valid because the builder makes RampartBus
    // objects.
    auto* bus = static_cast<RampartBus*>(c->GetBus(0));
    // The bus has level 1 of its own, so the 0 expected for unknown performance cannot come from
    // an unset bus.
    bus->SetStatusMessage(1, 4310);
    c->GetArrayDrive(0)->SetStatusMessage(k.memberLevel, 1);
    c->GetArrayDrive(1)->SetStatusMessage(1, 1);
    spare->SetStatusMessage(k.spareLevel, 1);
    // The members' flags; the spare keeps the flag it was made with.
    c->GetArrayDrive(0)->SetPerformanceKnown(k.known);
    c->GetArrayDrive(1)->SetPerformanceKnown(k.known);
    EXPECT_EQ(bus->MarkPerformanceKnown(), k.known) << k.what;
    EXPECT_EQ(bus->GetSubtreeStatus(), k.expected) << k.what;
    // Read after GetSubtreeStatus, so the stored level must match the one just returned.
    EXPECT_EQ(bus->GetStoredSubtreeStatus(), k.expected) << k.what;
  }
}

TEST(RampartMessageTest, EveryLogicalDriveNumberHasATextInEachLanguage) {
  for (const char* language : {"en", "ja"}) {
    // Rows of the previous language must go first, or they could hide a number missing from the
    // script being tested.
    kzr::test::Execute("DELETE FROM Analysis_Message");
    ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn,
                                    kzr::test::SourceDir() + "/data/lang/" + language + "/array.sql"),
              "");
    for (int32_t number : {KZRRampartLgclDrive::kMsgKnown, KZRRampartLgclDrive::kMsgNoWindowsDisk,
                           KZRRampartLgclDrive::kMsgRaid4, KZRRampartLgclDrive::kMsgStatus}) {
      KZRRampartLgclDrive drive;
      drive.SetStatusMessage(0, number);
      const std::string text = drive.GetAnalysisMessage();
      EXPECT_FALSE(text.empty()) << language << " " << number;
      // A text alone is not enough: one that contains "Status Not Known" fails too.
      EXPECT_EQ(text.find("Status Not Known"), std::string::npos) << language << " " << number;
    }
  }
  // Puts the English texts back, as the loop ends with the Japanese ones in the table.
  kzr::test::Execute("DELETE FROM Analysis_Message");
  ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, kzr::test::SourceDir() + "/data/lang/en/array.sql"),
            "");
}

}  // namespace
}  // namespace arraytest
