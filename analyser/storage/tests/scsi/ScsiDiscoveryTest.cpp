/*
 * Loads storage from simulated agents, each chosen by its community name, and checks the SCSI
 * objects built from their tables. The checks follow the data from table rows to controllers,
 * buses and drives, then across to the Windows disks and PCI records they are linked with, and on
 * to the tree text. Other tests cover odd rows, failed reads and agents with no SCSI tables. They
 * also fix the life cycle: a loaded subsystem ignores another Discover, and releasing it clears
 * the PCI bindings and empties its lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/scsi/SCSISubsystem.h"
#include "analyser/storage/tests/scsi/ScsiTestEnv.h"

namespace scsitest {
namespace {

std::string Tag(const char* tag, const char* text) { return StorageMsg(tag, text); }

// Searching for a part of the text lets the tree checks stop before the status field, so they do
// not depend on how a node is rated.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The shared server: the embedded controller (index 2, slot 0) with bus 0
// (an enclosure row) holding drive 2.0.0 and bus 1 (named only by drive
// 2.1.3), the drives on Windows disks "4 I:" and "5 J:".
TEST(ScsiDiscoveryTest, SharedServerHasTheEmbeddedControllerWithTwoBuses) {
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  SCSISubsystem& scsi = l->storage->Scsi();
  EXPECT_EQ(scsi.GetObjectName(), "Scsi sub System");
  EXPECT_FALSE(scsi.IsConfigInvalid());
  EXPECT_EQ(scsi.GetContext(), &l->agent);
  ASSERT_EQ(scsi.GetScsiControllers().size(), 1u);
  SCSICntlr& controller = *scsi.GetScsiControllers()[0];
  EXPECT_EQ(controller.GetCntlrIndex(), 2);
  EXPECT_EQ(controller.GetPCISlot(), 0);
  EXPECT_EQ(controller.GetModelId(), 17);
  EXPECT_EQ(controller.GetModelName(), "Embedded Dual Channel SCSI Controller");
  EXPECT_EQ(controller.GetTreeLabel(), Tag("SCT_Integrated", "Integrated ") + "Dual Channel Wide Ultra3 SCSI");
  EXPECT_EQ(controller.GetCntlrStatus(), 2);
  // The OID ends in the row index, 2.1, whose first part is the controller index.
  EXPECT_EQ(controller.GetStatusOid(), ".1.3.6.1.4.1.232.5.2.2.1.1.7.2.1");

  ASSERT_EQ(scsi.GetBuses().size(), 2u);
  const SCSICntlrBus& enclosure = *scsi.GetBuses()[0];
  const SCSICntlrBus& created = *scsi.GetBuses()[1];
  EXPECT_EQ(enclosure.GetBusNumber(), 0);
  EXPECT_EQ(enclosure.GetModelName(), "Orvan 6-Bay Hot-Plug Drive Cage");
  EXPECT_TRUE(enclosure.IsInEnclosure());
  EXPECT_EQ(created.GetBusNumber(), 1);
  EXPECT_FALSE(created.IsInEnclosure());
  // This compares pointers, so the controller and the subsystem must list the same bus objects in
  // the same order, not equal copies.
  EXPECT_EQ(controller.GetScsiBuses(), scsi.GetBuses());

  ASSERT_EQ(scsi.GetDrives().size(), 2u);
  SCSIDrive& first = *scsi.GetDrives()[0];
  SCSIDrive& second = *scsi.GetDrives()[1];
  EXPECT_EQ(first.GetScsiId(), 0);
  EXPECT_EQ(first.GetDriveIndex(), 1);
  EXPECT_EQ(first.GetCapacityMb(), 36400);
  EXPECT_TRUE(first.IsIdentified());
  EXPECT_EQ(first.GetModelName(), "Orvan 36.4-GB Wide Ultra3 Hot-Plug Drive");
  EXPECT_EQ(first.GetProtocol().GetName(), "Wide Ultra3 SCSI");
  EXPECT_EQ(first.GetWindowsDiskName(), "4");
  // The ending 2.0.0 is controller 2, bus 0, SCSI ID 0. The drive index, 1 here, is a separate
  // value and plays no part in the OID.
  EXPECT_EQ(first.GetStatusOid(), ".1.3.6.1.4.1.232.5.2.4.1.1.9.2.0.0");
  EXPECT_EQ(first.GetBus(), &enclosure);
  EXPECT_EQ(second.GetScsiId(), 3);
  EXPECT_EQ(second.GetDriveIndex(), 7);
  EXPECT_EQ(second.GetBus(), &created);
  EXPECT_EQ(second.GetController(), &controller);

  // Both drives are on their Windows disks, which name the controller.
  OSPhysicalDiskSubsystem& disks = l->storage->PhysicalDisks();
  // The name "4" taken from the agent leads to the instance "4 I:", whose number is the same. The
  // assertion stops the test before a null disk is used below.
  ASSERT_NE(first.GetOSDisk(), nullptr);
  EXPECT_EQ(first.GetOSDisk()->GetInstanceName(), "4 I:");
  EXPECT_EQ(second.GetOSDisk()->GetInstanceName(), "5 J:");
  // The link runs both ways: the drive points to its disk, and the disk to the drive's controller.
  EXPECT_EQ(first.GetOSDisk()->GetController(), &controller);
  EXPECT_TRUE(first.IsPerformanceKnown());
  EXPECT_TRUE(scsi.AllDrivesMapped());
  EXPECT_TRUE(disks.AllDisksMapped());
  EXPECT_TRUE(l->storage->AllStorageMapped());
  EXPECT_EQ(l->storage->GetConfigIssues(), 0);
  EXPECT_EQ(scsi.GetControllers(), (std::vector<KZRController*>{&controller}));

  // The embedded SCSI function of slot row 0.3 is bound to the controller.
  PCIDevice* record = l->pci->FindEmbeddedDevice(SCSISubsystem::kScsiClass);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->m_sName, "Embedded Dual Channel SCSI Controller");
  EXPECT_EQ(record->m_pBoundDevice, &controller);

  // Releasing unbinds the PCI record before the controller goes.
  l->storage->ReleaseConfig();
  // The record belongs to the PCI side and can still be read. The references to the controller,
  // buses and drives taken above are dead after the release and must not be used from here on.
  EXPECT_EQ(record->m_pBoundDevice, nullptr);
  EXPECT_TRUE(scsi.GetDrives().empty());
  EXPECT_TRUE(scsi.IsConfigInvalid());
}

TEST(ScsiDiscoveryTest, StorageRootFilesTheControllerAndItsBranch) {
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  SCSICntlr& controller = *l->storage->Scsi().GetScsiControllers()[0];
  // The IDE controller (slot -1) sorts before the SCSI controller (slot 0),
  // the cards in slots after it.
  const std::vector<KZRController*>& children = l->storage->GetControllers();
  // A minimum, not an exact count, because the cards in slots are children of the storage root
  // too.
  ASSERT_GE(children.size(), 2u);
  EXPECT_EQ(children[0]->GetCntlrType(), KZRController::kIdeController);
  EXPECT_EQ(children[1], &controller);
  // Each key extends its parent's key with a position, not a hardware number. The controller has
  // index 2 but is child 1, hence SC-1, and the drive with SCSI ID 3 is the first on its bus,
  // hence HD-0.
  const std::string tree = l->TreeText();
  EXPECT_TRUE(
      Has(tree, "\"Storage\",  4, \"Storage-SC-1\",  \"" + EscapeTreeField(controller.GetTreeLabel()) + "\",  "))
      << tree;
  EXPECT_TRUE(Has(tree, "\"Storage-SC-1\",  4, \"Storage-SC-1-SB-0\",  \"" +
                            EscapeTreeField(controller.GetScsiBuses()[0]->GetTreeLabel()) + "\",  "))
      << tree;
  EXPECT_TRUE(Has(tree, "\"Storage-SC-1-SB-0\",  4, \"Storage-SC-1-SB-0-HD-0\",  \"" +
                            EscapeTreeField(Tag("SDT_Disk", "Disk ") + "4 I: (ID 0)") + "\",  "))
      << tree;
  EXPECT_TRUE(Has(tree, "\"Storage-SC-1\",  4, \"Storage-SC-1-SB-1\",  \"" +
                            EscapeTreeField(Tag("KABT_Port", "Port ") + "1: " + Tag("KABT_Non_Plug", "Non-pluggable")) +
                            "\",  "))
      << tree;
  EXPECT_TRUE(Has(tree, "\"Storage-SC-1-SB-1\",  4, \"Storage-SC-1-SB-1-HD-0\",  \"" +
                            EscapeTreeField(Tag("SDT_Disk", "Disk ") + "5 J: (ID 3)") + "\",  "))
      << tree;
  // The subsystem itself is no node of the tree.
  EXPECT_FALSE(Has(tree, "SCSISST_"));

  std::vector<std::string> summary;
  l->storage->GetServerSummaryText(summary);
  EXPECT_NE(std::find(summary.begin(), summary.end(), Tag("STOSST_1_SCSI_Adapter", "1 SCSI adapter")), summary.end());
}

TEST(ScsiDiscoveryTest, EdgeCasesOfControllersBusesAndDrives) {
  auto l = LoadStorage("scsiedge", 2, false);
  ASSERT_TRUE(l->loaded);
  SCSISubsystem& scsi = l->storage->Scsi();
  // Row 1.2 repeats index 1 (dropped), row 2.1 repeats slot 3 (skipped
  // before its missing status column is read).
  ASSERT_EQ(scsi.GetScsiControllers().size(), 2u);
  SCSICntlr& first = *scsi.GetScsiControllers()[0];
  SCSICntlr& unidentified = *scsi.GetScsiControllers()[1];
  EXPECT_EQ(first.GetCntlrIndex(), 1);
  EXPECT_EQ(first.GetPCISlot(), 3);
  EXPECT_EQ(first.GetModelId(), 23);
  // Index 3 directly follows index 1 in the list, because the row for controller 2 was skipped.
  EXPECT_EQ(unidentified.GetCntlrIndex(), 3);
  EXPECT_EQ(unidentified.GetModelName(), Tag("SCT_Unidentified_SCSI_HBA", "Unidentified SCSI HBA"));
  // An unidentified model still gets a usable label, with a shorter wording than its model name,
  // and slot -1 is printed as it stands.
  EXPECT_EQ(unidentified.GetTreeLabel(), "SCSI HBA" + Tag("SCT_In_Slot", " in Slot ") + "-1");
  EXPECT_EQ(unidentified.GetChildCount(), 0);

  // Kind 3 makes nothing; bus 9 is made once for both of its drives.
  const std::vector<SCSICntlrBus*>& buses = scsi.GetBuses();
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_EQ(buses[0]->GetBusNumber(), 0);
  EXPECT_EQ(buses[0]->GetModelName(), Tag("KABT_External_Drive_Enclosure", "External Drive Enclosure"));
  EXPECT_EQ(buses[1]->GetBusNumber(), 9);
  EXPECT_EQ(buses[1]->GetDriveCount(), 2);
  EXPECT_FALSE(buses[1]->IsInEnclosure());
  // The unidentified controller has no children, so the first one holds every bus of the
  // subsystem, including bus 9, which was made for its drives.
  EXPECT_EQ(first.GetScsiBuses(), buses);

  const std::vector<SCSIDrive*>& drives = scsi.GetDrives();
  ASSERT_EQ(drives.size(), 5u);
  // The name read from the agent and the disk actually found are kept apart, because a name does
  // not guarantee a match: the last row has "5" but no instance.
  struct Expected {
    int32_t scsiId;
    int32_t driveId;
    std::string windowsDisk;
    std::string instance;  // empty: not mapped
    bool adopted;
  };
  const Expected expected[] = {
      {0, 0, "0", "0 C:", true},                             // "Disk 0" is disk "0 C:", not "10 D:"
      {3, 7, "10", "10 D:", true},    {2, 2, "", "", true},  // "Disk": an empty name
      {4, 4, "UnAssigned", "", true},                        // "disk 1": not the agent's form
      {1, 1, "5", "", false},                                // its controller row was skipped
  };
  // The size assertion above keeps the index inside the expected array. The order matters too, as
  // rows are matched to drives by position alone.
  for (size_t i = 0; i < drives.size(); ++i) {
    SCSIDrive& d = *drives[i];
    const Expected& e = expected[i];
    EXPECT_EQ(d.GetScsiId(), e.scsiId) << i;
    EXPECT_EQ(d.GetDriveIndex(), e.driveId) << i;
    EXPECT_EQ(d.GetWindowsDiskName(), e.windowsDisk) << i;
    EXPECT_EQ(d.GetOSDisk() != nullptr ? d.GetOSDisk()->GetInstanceName() : "", e.instance) << i;
    EXPECT_EQ(d.IsPerformanceKnown(), !e.instance.empty()) << i;
    EXPECT_EQ(d.GetController(), e.adopted ? &first : nullptr) << i;
  }
  // The apostrophe arrives unchanged; the stored model number is the raw text.
  EXPECT_EQ(drives[1]->GetModelNumber(), "O'Neil 9100");
  EXPECT_EQ(drives[4]->GetBus(), nullptr);
  EXPECT_FALSE(scsi.AllDrivesMapped());
  EXPECT_FALSE(l->storage->AllStorageMapped());
  // Four of the five drives belong to this controller. The fifth, whose controller was skipped,
  // stays in the subsystem's list with neither bus nor controller.
  EXPECT_EQ(first.GetScsiDrives().size(), 4u);
}

TEST(ScsiDiscoveryTest, ControllersAreBoundToTheirPciSlotRecords) {
  // The PCI slot records of the shared server, the controllers of the edge
  // agent: slot 3 is the record of slot 3, slot -1 the embedded SCSI one.
  auto pciSession = OpenSession("testsrv");
  // Declared before the loaded storage and therefore destroyed after it, so the slot records still
  // exist when the controllers go.
  PCISubsystem pci;
  ASSERT_TRUE(pci.LoadConfig(*pciSession));
  auto l = LoadStorage("scsiedge", 2, false);
  ASSERT_TRUE(l->loaded);
  SCSISubsystem& scsi = l->storage->Scsi();
  EXPECT_TRUE(scsi.AttachControllersToPciSlots(&pci));
  PCIDevice* slot3 = pci.FindDeviceBySlot(3);
  PCIDevice* embedded = pci.FindEmbeddedDevice(SCSISubsystem::kScsiClass);
  ASSERT_NE(slot3, nullptr);
  ASSERT_NE(embedded, nullptr);
  EXPECT_EQ(slot3->m_pBoundDevice, scsi.GetScsiControllers()[0].get());
  EXPECT_EQ(embedded->m_pBoundDevice, scsi.GetScsiControllers()[1].get());
  // Having no PCI data is not an error. The call also leaves the earlier bindings for
  // ReleaseConfig to clear, as the checks below show.
  EXPECT_TRUE(scsi.AttachControllersToPciSlots(nullptr));
  scsi.ReleaseConfig();
  EXPECT_EQ(slot3->m_pBoundDevice, nullptr);
  EXPECT_EQ(embedded->m_pBoundDevice, nullptr);
}

TEST(ScsiDiscoveryTest, WindowsDiskNameFromTheAgentsText) {
  // The text must start with exactly "Disk"; the next character is skipped without being looked at
  // and the rest is the name. So "Disk 10" gives "10", "Disk12" loses its 1 and gives "2", and
  // "Disk" alone gives an empty name. Another case or a leading space gives "UnAssigned".
  const std::pair<const char*, const char*> cases[] = {
      {"Disk 2", "2"}, {"Disk 10", "10"},        {"Disk", ""},       {"Disk ", ""},
      {"Disk12", "2"}, {"disk 1", "UnAssigned"}, {"", "UnAssigned"}, {" Disk 1", "UnAssigned"},
  };
  for (const auto& [text, name] : cases) {
    EXPECT_EQ(OSPhysicalDisk::WindowsDiskNameOf(text), name) << text;
  }
}

TEST(ScsiDiscoveryTest, AFailedReadInsideAWalkFailsTheStorageLoad) {
  for (const char* community : {"scsibadrow", "scsitextkind"}) {
    auto l = LoadStorage(community, 2, false);
    // Loading is all or nothing: after a failed read no controllers or drives are kept and the
    // configuration stays marked invalid.
    EXPECT_FALSE(l->loaded) << community;
    EXPECT_TRUE(l->storage->Scsi().IsConfigInvalid()) << community;
    EXPECT_TRUE(l->storage->Scsi().GetScsiControllers().empty()) << community;
    EXPECT_TRUE(l->storage->Scsi().GetDrives().empty()) << community;
  }
}

TEST(ScsiDiscoveryTest, AnAgentWithoutScsiTablesHasNoScsiStorage) {
  auto l = LoadStorage("scsinone", 2, false);
  // Missing tables are not a failed read: the load succeeds with empty lists.
  ASSERT_TRUE(l->loaded);
  SCSISubsystem& scsi = l->storage->Scsi();
  EXPECT_TRUE(scsi.GetControllers().empty());
  // With no drives there is none unmapped, so the answer is true and an agent without SCSI storage
  // does not hold back the overall mapping result.
  EXPECT_TRUE(scsi.AllDrivesMapped());
  EXPECT_TRUE(scsi.SetupMetrics());
  EXPECT_FALSE(scsi.InValidateConfig(*l->session));
  std::vector<std::string> config;
  std::vector<std::string> metrics;
  scsi.BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", config);
  scsi.BuildMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05", metrics);
  EXPECT_TRUE(config.empty());
  EXPECT_TRUE(metrics.empty());

  // A loaded configuration is left alone; once released, nothing computes.
  EXPECT_FALSE(scsi.Discover(*l->session, &l->agent));
  // The false from Discover means that nothing was loaded anew, not that the configuration was
  // lost.
  EXPECT_FALSE(scsi.IsConfigInvalid());
  scsi.ReleaseConfig();
  EXPECT_FALSE(scsi.ComputeMetrics());
  EXPECT_FALSE(scsi.AnalyzePerformance());
}

TEST(ScsiDiscoveryTest, ALoadedSubsystemKeepsItsObjectsWhenAskedAgain) {
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  SCSISubsystem& scsi = l->storage->Scsi();
  SCSICntlr* controller = scsi.GetScsiControllers()[0].get();
  EXPECT_FALSE(scsi.Discover(*l->session, &l->agent));
  // The same address shows that the second Discover did not rebuild the controller, so pointers
  // held elsewhere stay good.
  EXPECT_EQ(scsi.GetScsiControllers()[0].get(), controller);
}

TEST(ScsiTreeTest, OwnRecordAndLabel) {
  SCSISubsystem scsi;
  // The tagged form is written out in full here, where the other tests build it with StorageMsg,
  // so a change to the markup itself shows up in this test.
  const std::string label = "<!=SCSISST_SCSI_Subsystem_Tree=KZRMSG>Scsi SubSystem<!/SCSISST_SCSI_Subsystem_Tree>";
  EXPECT_EQ(scsi.GetTreeLabel(), label);
  // A null file is answered with false and nothing is written.
  EXPECT_FALSE(scsi.WriteTreeRecord(nullptr));
  EXPECT_EQ(scsi.GetParentKey(), "Storage");
  EXPECT_EQ(scsi.GetNodeKey(), "SCSI");
  // The 3 and the 1 set here come back as the second and fifth fields of the record below.
  scsi.SetColumnCode(3);
  scsi.SetStatus(1);
  scsi.GetSubtreeStatus();
  kzr::test::TempDir dir;
  const std::string path = dir.File("tree.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(scsi.WriteTreeRecord(file));
  // Closing flushes the buffered record; read back earlier, the file could still be empty.
  std::fclose(file);
  EXPECT_EQ(kzr::test::ReadFile(path),
            "\"Storage\",  3, \"SCSI\",  \"" + EscapeTreeField(label) + "\",  1, Scsi sub System \n");
  // The subsystem adds no text or SQL of its own: these calls succeed but yield nothing, even on
  // an object that was never loaded.
  EXPECT_TRUE(scsi.GetConfigDetails().empty());
  EXPECT_TRUE(scsi.BuildCounterList());
  std::vector<std::string> lines;
  EXPECT_TRUE(scsi.GetConfigSummary(lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(scsi.GetConfigSQL("a", "b").empty());
  EXPECT_TRUE(scsi.GetMetricsSQL("a", "b", "c").empty());
}

}  // namespace
}  // namespace scsitest
