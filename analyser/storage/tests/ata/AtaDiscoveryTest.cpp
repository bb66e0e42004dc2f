#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/storage/ata/ATASubsystem.h"
#include "analyser/storage/tests/ata/AtaTestEnv.h"

namespace atatest {
namespace {

const std::string kPrimaryMaster = "<!=ASSST_Primary_Master=KZRMSG>Primary Master<!/ASSST_Primary_Master>";
const std::string kSecondaryMaster = "<!=ASSST_Secondary_Master=KZRMSG>Secondary Master<!/ASSST_Secondary_Master>";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(AtaDiscoveryTest, SharedServerHasAMirroredPairOnTheIntegratedController) {
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  ATASubsystem& ata = l->storage->Ata();
  EXPECT_EQ(ata.GetMibRevision(), 106);
  ASSERT_EQ(ata.GetDiskCount(), 2);
  ASSERT_EQ(ata.GetLogicalDrives().size(), 1u);
  // Controller row 2 names no disk or array: no controller.
  ASSERT_EQ(ata.GetIdeControllers().size(), 1u);

  const AtaDisk& first = *ata.GetDisks()[0];
  EXPECT_EQ(first.m_iCntlrIndex, 1);
  EXPECT_EQ(first.m_iDiskIndex, 0);
  EXPECT_EQ(first.m_sModel, "Telvar TD80 ATA Disk");
  EXPECT_EQ(first.m_iSizeMB, 76319);
  EXPECT_EQ(first.m_sWindowsDiskName, "0");
  EXPECT_EQ(first.m_sLocation, kPrimaryMaster);
  EXPECT_EQ(ata.GetDisks()[1]->m_sLocation, kSecondaryMaster);

  const AtaLogicalDrive& array = *ata.GetLogicalDrives()[0];
  EXPECT_TRUE(array.m_RaidLevel.Is(RaidLevel::kRaid1));
  EXPECT_EQ(array.m_MemberIndexes, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(array.m_SpareIndexes.empty());
  EXPECT_EQ(array.GetMemberCount(), 2);
  EXPECT_EQ(array.m_iStripeKB, 64);

  IDECntlr& controller = *ata.GetIdeControllers()[0];
  EXPECT_EQ(controller.GetObjectName(), "IDECntlr");
  EXPECT_EQ(controller.GetCntlrType(), KZRController::kIdeController);
  EXPECT_EQ(controller.GetTreeLabel(), "Integrated IDE Controller");
  EXPECT_EQ(controller.GetPCISlot(), -1);
  EXPECT_TRUE(controller.HasArrays());
  EXPECT_TRUE(controller.ShowsChannels());  // two disks on two channels
  EXPECT_EQ(controller.GetChannels().size(), 2u);
  EXPECT_EQ(controller.GetChildCount(), 5);  // the array, two disks, two channels

  // The integrated IDE function of slot row 0.1 is bound to the controller.
  PCIDevice* record = l->pci->FindIntegratedFunction(2);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->m_pBoundDevice, &controller);
  EXPECT_EQ(record->m_sName, "Integrated IDE Controller");

  // Every drive maps to Windows disk "0 C: D:", which now has a controller.
  EXPECT_EQ(array.m_pOSDisk, l->storage->PhysicalDisks().GetDisk(0));
  EXPECT_EQ(l->storage->PhysicalDisks().GetDisk(0)->GetController(), &controller);
  EXPECT_TRUE(l->storage->PhysicalDisks().AllDisksMapped());
  EXPECT_TRUE(controller.IsPerformanceKnown());
  EXPECT_TRUE(ata.IsPerformanceKnown());
  EXPECT_EQ(l->storage->GetConfigIssues(), 0);
  // The storage node's children: the IDE controller (slot -1), then the
  // shared server's SCSI controller (slot 0) and array controller (slot 3).
  // The Fibre Channel adapter of slot 6 follows them (this program loads no
  // Fibre Channel catalogue, so the card of slot 7 is none).
  ASSERT_EQ(l->storage->GetControllers().size(), 4u);
  EXPECT_EQ(l->storage->GetControllers()[0], &controller);

  // Releasing unbinds the PCI record before the controller goes.
  l->storage->ReleaseConfig();
  EXPECT_EQ(record->m_pBoundDevice, nullptr);
  EXPECT_EQ(ata.GetDiskCount(), 0);
}

TEST(AtaDiscoveryTest, RevisionBefore106NamesNoWindowsDisks) {
  auto l = LoadStorage("testsrv2");
  ASSERT_TRUE(l->loaded);
  ATASubsystem& ata = l->storage->Ata();
  EXPECT_EQ(ata.GetMibRevision(), 105);
  for (const auto& disk : ata.GetDisks()) {
    EXPECT_EQ(disk->m_sWindowsDiskName, "Not Mapped");
    EXPECT_FALSE(disk->IsPerformanceKnown());
    EXPECT_EQ(disk->m_pOSDisk, nullptr);
  }
  EXPECT_EQ(ata.GetLogicalDrives()[0]->m_sWindowsDiskName, "Not Mapped");
  EXPECT_FALSE(ata.GetIdeControllers()[0]->IsPerformanceKnown());
  EXPECT_EQ(l->storage->GetConfigIssues(), StorageSubsystem::kIssueDiskNotTraced);
}

TEST(AtaDiscoveryTest, WindowsDiskNamesFromTheAgentsText) {
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {{"Disk 3", "3"},       {"Disk 30", "30"},  {"Disk_7", "7"}, {"disk 3", "UnAssigned"},
                        {"Xyz", "UnAssigned"}, {"", "UnAssigned"}, {"Disk", ""},    {"Disk 12 extra", "12 extra"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ATASubsystem::WindowsDiskName(c.text), c.name) << c.text;
  }
}

TEST(AtaDiscoveryTest, EdgeCasesOfLinkingAndMapping) {
  auto l = LoadStorage("ataedge", 2, false);
  ASSERT_TRUE(l->loaded);
  ATASubsystem& ata = l->storage->Ata();
  ASSERT_EQ(ata.GetDiskCount(), 2);
  ASSERT_EQ(ata.GetIdeControllers().size(), 1u);
  AtaDisk& mapped = *ata.GetDisks()[0];
  const AtaDisk& orphan = *ata.GetDisks()[1];
  // "Disk 3" takes "3 F:", not "30 G:".
  ASSERT_NE(mapped.m_pOSDisk, nullptr);
  EXPECT_EQ(mapped.m_pOSDisk->GetInstanceName(), "3 F:");
  // Controller 2 has no row: its disk is in no controller and no tree.
  EXPECT_EQ(orphan.m_pController, nullptr);
  EXPECT_EQ(orphan.m_sWindowsDiskName, "UnAssigned");
  // One member found of two named: not a node and no rows.
  AtaLogicalDrive& array = *ata.GetLogicalDrives()[0];
  EXPECT_EQ(array.GetMemberCount(), 1);
  EXPECT_EQ(array.m_pOSDisk, nullptr);
  EXPECT_EQ(array.GetTreeLabel(), "<!=ALDT_Logical_Drive=KZRMSG>Logical Drive <!/ALDT_Logical_Drive>1"
                                  "<!=ALDT_Bracket=KZRMSG> (<!/ALDT_Bracket>1<!=ALDT_Disks=KZRMSG> "
                                  "disks)<!/ALDT_Disks>");
  EXPECT_EQ(array.GetAnalysisMsgId(), AtaLogicalDrive::kMsgNoWindowsDisk);
  // Its member, on a controller with arrays, is unknown through the array.
  EXPECT_FALSE(mapped.IsPerformanceKnown());
  EXPECT_EQ(mapped.GetAnalysisMsgId(), AtaDisk::kMsgNotMapped);
  EXPECT_EQ(mapped.m_iUnknownReasons, AtaDisk::kNoWindowsDisk);
  const IDECntlr& controller = *ata.GetIdeControllers()[0];
  EXPECT_FALSE(controller.ShowsChannels());  // one disk
  EXPECT_EQ(controller.GetChildCount(), 1);  // the disk alone

  const std::string tree = l->TreeText();
  EXPECT_TRUE(Has(tree, "\"Storage-IC-0-ID-0\"")) << tree;
  EXPECT_FALSE(Has(tree, "-IA-")) << tree;
  EXPECT_FALSE(Has(tree, "-IB-")) << tree;

  // The configuration page: slot 0 shows its PCI mode text, no array line.
  std::vector<std::string> page = ata.GetIdeControllers()[0]->GetConfigDetails();
  ASSERT_GE(page.size(), 5u);
  EXPECT_EQ(page[2], "1<!=ACTT_ATA_Disks=KZRMSG> ATA Disk(s)<!/ACTT_ATA_Disks>");
  EXPECT_EQ(page.back(), "<!=ACTT_Disk_b_2=KZRMSG>Disk <b><!/ACTT_Disk_b_2>3 F:"
                         "<!=ACTT_b_Is=KZRMSG><b> is <!/ACTT_b_Is>" +
                             kPrimaryMaster + "<!=ACTT_Period=KZRMSG>.<!/ACTT_Period>");
}

TEST(AtaDiscoveryTest, UnreadableRevisionOrRowFailsTheStorageLoad) {
  for (const char* community : {"atanorev", "atabadrow"}) {
    auto l = LoadStorage(community, 2, false);
    EXPECT_FALSE(l->loaded) << community;
    EXPECT_TRUE(l->storage->Ata().IsConfigInvalid()) << community;
    EXPECT_EQ(l->storage->Ata().GetDiskCount(), 0) << community;
    EXPECT_EQ(l->storage->Ata().GetMibRevision(), 0) << community;
  }
}

TEST(AtaDiscoveryTest, AnAgentWithoutTheIdeMibHasNoAtaStorage) {
  auto l = LoadStorage("atanone", 2, false);
  ASSERT_TRUE(l->loaded);
  const ATASubsystem& ata = l->storage->Ata();
  EXPECT_FALSE(ata.IsConfigInvalid());
  EXPECT_EQ(ata.GetDiskCount(), 0);
  EXPECT_EQ(ata.GetMibRevision(), 0);
  EXPECT_TRUE(ata.GetControllers().empty());
  EXPECT_EQ(l->storage->PhysicalDisks().GetDiskCount(), 1);
  EXPECT_EQ(l->storage->GetConfigIssues(), StorageSubsystem::kIssueDiskNotTraced);
}

TEST(AtaTreeTest, ControllerWritesItsChildrensRecords) {
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  ASSERT_TRUE(l->Sample());
  const std::string tree = l->TreeText();
  // The array's record has one blank before its status key (-1: not present).
  EXPECT_TRUE(Has(tree, "\"Storage-IC-0\",  4, \"Storage-IC-0-IA-0\",  "
                        "\"\\x3c!=ALDT_Disk_Array=KZRMSG\\x3eDisk Array \\x3c!/ALDT_Disk_Array\\x3e0 C: D:"
                        "\\x3c!=ALDT_Bracket=KZRMSG\\x3e (\\x3c!/ALDT_Bracket\\x3e2\\x3c!=ALDT_Disks=KZRMSG\\x3e disks)"
                        "\\x3c!/ALDT_Disks\\x3e\", -1, DriveArray \n"))
      << tree;
  EXPECT_TRUE(Has(tree, "\"Storage\",  4, \"Storage-IC-0\",  \"Integrated IDE Controller\",  ")) << tree;
  EXPECT_TRUE(Has(tree, "\"Storage-IC-0\",  4, \"Storage-IC-0-ID-1\",  \"\\x3c!=ADST_Disk_1=KZRMSG\\x3e"
                        "Disk \\x3c!/ADST_Disk_1\\x3e0 C: D:\\x3c!=ADST_Bracket_1=KZRMSG\\x3e ("))
      << tree;
  EXPECT_TRUE(Has(tree, "\"Storage-IC-0\",  4, \"Storage-IC-0-IB-1\",  \"\\x3c!=ACNT_Secondary_Channel"
                        "=KZRMSG\\x3eSecondary Channel\\x3c!/ACNT_Secondary_Channel\\x3e\",  "))
      << tree;
}

}  // namespace
}  // namespace atatest
