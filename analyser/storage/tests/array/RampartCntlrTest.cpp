/*
 * Checks a RAID controller object through its visible results: model data, labels, page lines,
 * issue bits, buses and tree records. Tests that need a populated controller describe its hardware
 * in a TreeParts and hand both to Assemble before reading a page or mask; the bus test runs the
 * attach steps itself, because their order is what it checks. Texts pass through Plain, which
 * drops the message keys but leaves HTML such as <b> and &nbsp;, so expected strings keep the
 * latter. Partners, disks and attachment records are passed as plain pointers to objects that the
 * test itself holds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/tests/array/ArrayTestEnv.h"
#include "analyser/storage/tests/array/ArrayTreeBuilder.h"
#include "tests/support/TestEnv.h"

namespace arraytest {
namespace {

using Lines = std::vector<std::string>;

// A box for attachment records.
class Box : public AttachedStorageBox {
 public:
  // The label opens the page line "StorBox 1 is attached to Port 2."; the other overrides return
  // zero or add nothing.
  std::string GetBoxLabel() override { return "StorBox 1"; }
  void AppendLogicalDriveLines(std::vector<std::string>&) override {}
  double GetBoxTransfersPerSec() override { return 0; }
  double GetBoxBytesPerSec() override { return 0; }
  double GetBoxSecPerTransfer() override { return 0; }
  double GetBoxQueueLength() override { return 0; }
};

TEST(RampartCntlrTest, LooksUpTheModelOrTakesTheUnidentifiedTexts) {
  struct Case {
    int32_t model;
    const char* name;
    const char* shortName;
    int32_t pci;
    int32_t scsi;
    bool optimisedRead;
  };
  // Model 99 shows the fallback: the controller still keeps 99 as its id, but takes the
  // unidentified texts, and both the PCI and the SCSI code become 1.
  for (const Case& c : {Case{13, "Rampart 640 Array Controller", "Rampart 640", 64, 63, true},
                        Case{11, "Rampart 320 Array Controller", "Rampart 320", 32, 53, false},
                        Case{99, "Unidentified Rampart Controller", "Rampart Controller", 1, 1, false}}) {
    KZRRampartCntlr controller;
    controller.LookupModel(c.model);
    EXPECT_EQ(controller.GetModelId(), c.model);
    EXPECT_EQ(Plain(controller.GetModelName()), c.name);
    EXPECT_EQ(Plain(controller.GetShortModelName()), c.shortName);
    EXPECT_EQ(controller.GetSupportedMode().GetModeCode(), c.pci) << c.model;
    EXPECT_EQ(controller.GetSupportedProtocol().GetCode(), c.scsi) << c.model;
    EXPECT_EQ(controller.GetOptimisedReadCache(), c.optimisedRead) << c.model;
  }
  KZRRampartCntlr unknown;
  unknown.LookupModel(99);
  // Searches the raw text, because Plain would remove the message key that the fallback name
  // carries.
  EXPECT_NE(unknown.GetModelName().find("KRCT_Unidentified_Rampart_Cntlr"), std::string::npos);
}

TEST(RampartCntlrTest, LabelNamesTheSlotUnlessOnTheSystemBoard) {
  // Slot 0 alone drops the slot part. A negative slot is printed as it is, so -1 gives "in Slot
  // -1".
  for (const auto& [slot, label] : std::vector<std::pair<int32_t, std::string>>{
           {3, "Rampart 640 in Slot 3"}, {0, "Rampart 640"}, {-1, "Rampart 640 in Slot -1"}}) {
    EXPECT_EQ(Plain(MakeController(1, slot)->GetTreeLabel()), label);
  }
}

TEST(RampartCntlrTest, StandbyPageHasFourLinesAndItsIssueLineNeverListsIssues) {
  // Declared before the standby, so it is destroyed after the object that is given a pointer to
  // it.
  auto active = MakeController(1, 4);
  auto standby = MakeController(2, 3);
  standby->SetRole(KZRRampartCntlr::kRoleStandby);
  standby->SetPartner(active.get());
  // Compares the whole page, so a cache, port, drive or issue line written for a standby would
  // fail here.
  EXPECT_EQ(Plain(standby->GetConfigDetails()),
            (Lines{"*Controller Configuration", "Rampart 640 Array Controller",
                   "Configured as StandBy Controller in Redundant Configuration",
                   "&nbsp;&nbsp;Redundant Partner (Active) is Rampart 640 in Slot 4"}));
  // In a slot without drives: bit 1, but the standby's line says none.
  EXPECT_EQ(standby->GetConfigIssues(), KZRRampartCntlr::kIssueNoDrives);
  Lines lines;
  // Adds to the caller's list and starts with the controller's label in bold, so the line itself
  // tells which controller it is about.
  standby->AppendConfigIssues(lines);
  EXPECT_EQ(Plain(lines), (Lines{"<b>Rampart 640 in Slot 3:</b> No configuration issues identified."}));

  // Without a partner found, the line names none.
  auto alone = MakeController(3, 5);
  alone->SetRole(KZRRampartCntlr::kRoleStandby);
  EXPECT_EQ(Plain(alone->GetConfigDetails()).back(), "&nbsp;&nbsp;Redundant Partner (Active) is ");
}

TEST(RampartCntlrTest, ActivePageListsPartnerCacheBusesDrivesDisksAndIssues) {
  auto standby = MakeController(2, 4);
  auto c = MakeController(1, 3);
  c->SetRole(KZRRampartCntlr::kRoleActive);
  c->SetPartner(standby.get());
  c->SetTotalCacheMb(64);
  c->SetReadCacheMb(32);
  c->SetWriteCacheMb(32);
  TreeParts parts;
  parts.AddBus(1, 0);
  // The arguments are controller index, bus number, drive index and SCSI ID. The member list of
  // the logical drive below refers to the drive index, not to the ID.
  parts.AddDrive(1, 0, 0, 0);
  parts.AddDrive(1, 0, 1, 1);
  parts.AddLogicalDrive(1, 0, {0, 1});
  Assemble(*c, parts);

  const Lines lines = Plain(c->GetConfigDetails());
  // Code 63 is the protocol that model 13, the Rampart 640, gets from the lookup. Taking the name
  // from SCSIProtocol keeps this test independent of its wording.
  const std::string protocol = Plain(SCSIProtocol(63).GetName());
  // Order and blank-line breaks count, as the whole list is compared. Both drives sit on bus 0,
  // hence one used port of two. The logical drive was given no Windows disk, which produces the
  // closing issue line.
  const Lines expected{"*Controller Configuration",
                       "Rampart 640 Array Controller",
                       "<br>",
                       "Configured as Active Controller in Redundant Configuration",
                       "&nbsp;&nbsp;Redundant Partner (StandBy) is Rampart 640 in Slot 4",
                       "<br>",
                       Plain(c->GetPciModeText()),
                       "64 MB controller cache (32 MB Read / 32 MB Write)",
                       "2&nbsp;" + protocol + "&nbsp;Ports (1 used)",
                       "1 Drive Array(s)",
                       "2 Hard Drive(s)",
                       "<br>",
                       "*Windows Physical Disks (Array Logical Drives)",
                       "Logical Drive 0 is defined on Array A",
                       "<br>",
                       "*Configuration Issues",
                       "One or more Logical Drives cannot be accessed by Windows."};
  EXPECT_EQ(lines, expected);
}

TEST(RampartCntlrTest, PortWordingAndTheModelWithoutPciLine) {
  struct Case {
    int32_t model;
    int32_t ports;
    const char* portText;
    bool pciLine;
  };
  // The wording depends on the number of ports present, not on those used: two ports with one in
  // use still read "Ports". Model 25 writes no PCI line, so its port line moves up from index 3 to
  // index 2.
  for (const Case& k : {Case{13, 1, "&nbsp;Port (1 used)", true}, Case{13, 2, "&nbsp;Ports (1 used)", true},
                        Case{25, 2, "&nbsp;Ports (1 used)", false}}) {
    auto c = MakeController(1, 0, k.model);
    c->SetPortCount(k.ports);
    TreeParts parts;
    // No bus is added, only a drive on bus 2, and the page still counts one used port.
    parts.AddDrive(1, 2, 0, 0, false);
    Assemble(*c, parts);
    const Lines lines = Plain(c->GetConfigDetails());
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[2] == Plain(c->GetPciModeText()), k.pciLine) << k.model;
    const std::string portLine = lines[k.pciLine ? 3 : 2];
    EXPECT_NE(portLine.find(k.portText), std::string::npos) << portLine;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // line begins with the port count.
    EXPECT_EQ(portLine.rfind(std::to_string(k.ports) + "&nbsp;", 0), 0U) << portLine;
  }
}

TEST(RampartCntlrTest, IssueBitsFollowSlotDrivesAttachmentsAndMapping) {
  Box box;
  struct Case {
    const char* what;
    int32_t slot;
    bool drive;
    bool attachment;
    bool unassigned;
    int32_t mask;
  };
  // The no-drives bit needs a positive slot with neither drives nor attachments: slots 0 and -1
  // give 0, and in slot 3 an attached box is enough to clear it. The unassigned bit appears once a
  // drive belongs to no array.
  for (const Case& k : {
           Case{"slot, nothing", 3, false, false, false, KZRRampartCntlr::kIssueNoDrives},
           Case{"system board", 0, false, false, false, 0},
           Case{"no slot", -1, false, false, false, 0},
           Case{"slot, a box", 3, false, true, false, 0},
           Case{"mapped array", 3, true, false, false, 0},
           Case{"unassigned drive", 3, true, false, true, KZRRampartCntlr::kIssueUnassignedDrives},
       }) {
    auto c = MakeController(1, k.slot);
    TreeParts parts;
    StorageAttachment record;
    record.m_pStorage = &box;
    record.m_iPort = 2;
    if (k.attachment) c->AddAttachment(&record);
    OSPhysicalDisk disk(0, "0 C:");
    if (k.drive) {
      parts.AddDrive(1, 0, 0, 0);
      // The last argument tells whether the drive is assigned. It must agree with the member list
      // below: an unassigned drive 1 is flagged false here and left out there, leaving {0}.
      parts.AddDrive(1, 0, 1, 1, !k.unassigned);
      parts.AddLogicalDrive(1, 0, k.unassigned ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1});
    }
    Assemble(*c, parts);
    // Must follow Assemble, since the controller has no logical drive to return before it. Without
    // a disk the drive would count as not accessible by Windows, and the mask of the mapped case
    // would not be 0.
    if (k.drive) c->GetLogicalDrive(0)->SetOSPhysicalDisk(&disk);
    EXPECT_EQ(c->GetConfigIssues(), k.mask) << k.what;
    if (k.attachment) {
      const Lines lines = Plain(c->GetConfigDetails());
      EXPECT_EQ(lines.back(), "StorBox 1 is attached to Port 2.");
      // The heading directly before the last line shows that one attachment record gives one line.
      EXPECT_EQ(lines[lines.size() - 2], "*External Storage");
    }
  }
}

TEST(RampartCntlrTest, AttachmentWithoutABoxWritesNoLine) {
  auto c = MakeController(1, 0);
  // The storage pointer is left as constructed. The record alone is enough for the heading, but
  // without a box there is no label to write under it.
  StorageAttachment record;
  record.m_iPort = 1;
  c->AddAttachment(&record);
  const Lines lines = Plain(c->GetConfigDetails());
  EXPECT_EQ(lines.back(), "*External Storage");
}

TEST(RampartCntlrTest, CreateBusesMakesOneNonPluggableBusPerMissingNumber) {
  auto c = MakeController(1, 3);
  TreeParts parts;
  parts.AddBus(1, 0);
  parts.AddBus(2, 2);  // another controller's bus 2
  parts.AddDrive(1, 0, 0, 0);
  parts.AddDrive(1, 2, 1, 0);
  parts.AddDrive(1, 2, 2, 1);
  parts.AddDrive(1, 9, 3, 0);  // outside 0-6: looked up each time
  parts.AddDrive(1, 9, 4, 1);
  parts.AddDrive(2, 5, 5, 0);  // another controller's drive
  // Pointers are collected before anything is attached, because attaching takes the controller's
  // own entries out of parts; the entries of controller 2 remain, as checked at the end.
  std::vector<RampartBus*> all;
  for (const auto& bus : parts.buses) all.push_back(bus.get());
  std::vector<KZRRampartPhyDrive*> drives;
  for (const auto& drive : parts.drives) drives.push_back(drive.get());
  c->AttachBuses(parts.buses);
  // Runs after AttachBuses, so bus 0 counts as present, and before AttachDrives, so each drive
  // finds its bus. Buses 2 and 9 are missing and get made once each, though two drives name each
  // of them. Bus 2 of controller 2 does not count as a match. The result is false although buses
  // were made.
  EXPECT_FALSE(c->CreateBuses(all, drives));
  c->AttachDrives(parts.drives);

  ASSERT_EQ(c->GetBusCount(), 3);
  // Two buses from the builder plus the two new ones.
  ASSERT_EQ(all.size(), 4U);
  // The builder's bus 0 is pluggable, the created ones are not. Numbers appear in the order the
  // drives first name them.
  const struct {
    int32_t number;
    bool pluggable;
    int32_t drives;
  } expected[] = {{0, true, 1}, {2, false, 2}, {9, false, 2}};
  for (int32_t i = 0; i < 3; ++i) {
    SCSIBus* bus = c->GetBus(i);
    EXPECT_EQ(bus->GetBusNumber(), expected[i].number);
    EXPECT_EQ(bus->GetCntlrIndex(), 1);
    EXPECT_EQ(bus->IsInEnclosure(), expected[i].pluggable);
    EXPECT_EQ(bus->GetController(), c.get());
    EXPECT_EQ(bus->GetDriveCount(), expected[i].drives) << expected[i].number;
  }
  // New buses are appended to the caller's list, so the first one follows the two existing entries
  // and is the controller's second bus.
  EXPECT_EQ(all[2], c->GetBus(1));
  // What belongs to controller 2 stays where it was.
  EXPECT_NE(parts.buses[1], nullptr);
  EXPECT_NE(parts.drives[5], nullptr);
  EXPECT_EQ(c->GetDriveCount(), 5);
}

TEST(RampartCntlrTest, TreeRecordsNameArraysThenBuses) {
  auto c = MakeController(1, 3);
  // Child keys extend this one: the array adds "-AR-0", and its logical drive adds "-LD-0" to
  // that.
  c->SetNodeKey("Storage-AC-0");
  TreeParts parts;
  parts.AddBus(1, 0);
  parts.AddDrive(1, 0, 0, 0);
  parts.AddDrive(1, 0, 1, 1);
  parts.AddLogicalDrive(1, 0, {0, 1});
  Assemble(*c, parts);
  // A null file is refused with false instead of being written to.
  EXPECT_FALSE(c->WriteTreeRecord(nullptr));

  kzr::test::TempDir dir;
  const std::string path = dir.File("tree.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(c->WriteTreeRecord(file));
  // Closing flushes the buffered records; reading the path earlier could find an incomplete file.
  std::fclose(file);
  const std::string text = Plain(kzr::test::ReadFile(path));
  // Each record starts with its parent's key, and parents come before their children. Hard drives
  // hang under the bus, not under the array, which they only name in their label.
  EXPECT_EQ(text, "\"Storage-AC-0\",  4, \"Storage-AC-0-AR-0\",  \"Array A (2 drives)\",  0, DriveArray \n"
                  "\"Storage-AC-0-AR-0\",  4, \"Storage-AC-0-AR-0-LD-0\",  \"Logical Drive 0\", -1, "
                  "LogicalDrive \n"
                  "\"Storage-AC-0\",  4, \"Storage-AC-0-SB-0\",  \"Port 0: Unknown\",  0, SCSIBUS \n"
                  "\"Storage-AC-0-SB-0\",  4, \"Storage-AC-0-SB-0-HD-0\",  \"ID 0: 18200-MB HDD (Array "
                  "A)\",  0, HardDrive \n"
                  "\"Storage-AC-0-SB-0\",  4, \"Storage-AC-0-SB-0-HD-1\",  \"ID 1: 18200-MB HDD (Array "
                  "A)\",  0, HardDrive \n")
      << text;
}

}  // namespace
}  // namespace arraytest
