/*
 * Checks the array storage subsystem from the outside: how controllers are bound to PCI records,
 * matched with Windows disks, written to the tree, sampled, re-checked against the agent and
 * joined to external storage boxes. The first test loads the whole storage configuration from the
 * shared agent; the others discover just the array part from agents written by the test
 * environment, or use an empty subsystem. PCI records and attachments point to controllers through
 * plain pointers, so the tests check that these are set and that a release clears the PCI ones.
 * Page and tree texts are compared after their message tags are removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/tests/LoadedStorage.h"
#include "analyser/storage/tests/array/ArrayTestEnv.h"
#include "tests/support/TestEnv.h"

namespace arraytest {
namespace {

using Lines = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ArrayStorageTest, SharedServerControllerIsBoundMappedShownAndSampled) {
  auto l = storagetest::LoadStorage(OpenSession("testsrv"), 2);
  ASSERT_TRUE(l->loaded);
  RampartStorageSubsystem& array = l->storage->Array();
  // Exactly one controller is required before element 0 is taken. The pointer is borrowed from the
  // subsystem's list, so it is not used once the configuration is released.
  ASSERT_EQ(array.GetRampartControllers().size(), 1U);
  KZRRampartCntlr* c = array.GetRampartControllers()[0].get();

  // Slot 3 is slot row 6.4.
  PCIDevice* card = l->pci->FindDeviceBySlot(3);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->m_pBoundDevice, c);
  // Windows disks 1 and 2 lie on the controller; nothing is hidden.
  OSPhysicalDiskSubsystem& disks = l->storage->PhysicalDisks();
  int32_t onArray = 0;
  for (int32_t i = 0; i < disks.GetDiskCount(); ++i) {
    if (disks.GetDisk(i)->GetControllerType() == KZRController::kArrayController) ++onArray;
  }
  EXPECT_EQ(onArray, 2);
  EXPECT_TRUE(array.AllLogicalDrivesMapped());
  // The mask picks out two issue bits, so other configuration issues of the shared server may be
  // present without failing the test.
  EXPECT_EQ(
      l->storage->GetConfigIssues() & (StorageSubsystem::kIssueDiskNotTraced | StorageSubsystem::kIssueStorageHidden),
      0);
  EXPECT_TRUE(array.IsPerformanceKnown());
  EXPECT_EQ(c->GetConfigIssues(), 0);

  // The controller sorts after the IDE (slot -1) and SCSI (slot 0) controllers.
  const std::string tree = Plain(l->TreeText());
  EXPECT_TRUE(Has(tree, "\"Storage\",  4, \"Storage-AC-2\",  \"Rampart 640 in Slot 3\",")) << tree;
  for (const char* line : {"\"Storage-AC-2\",  4, \"Storage-AC-2-AR-0\",  \"Array A (2 drives)\",",
                           "\"Storage-AC-2\",  4, \"Storage-AC-2-AR-1\",  \"Array B (3 drives)\",",
                           "\"Storage-AC-2-AR-1\",  4, \"Storage-AC-2-AR-1-LD-0\",  \"Win Phy Disk 2 G: (Logical "
                           "Drive 1)\", -1, LogicalDrive \n",
                           "\"Storage-AC-2\",  4, \"Storage-AC-2-SB-2\",  \"Port 2: Non-pluggable\",",
                           "\"Storage-AC-2-SB-2\",  4, \"Storage-AC-2-SB-2-HD-0\",  \"ID 0: Failed HDD (spare)\","}) {
    EXPECT_TRUE(Has(tree, line)) << line << "\n" << tree;
  }

  // Samples: the controller counts its logical drives' transfers.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(l->Sample());
  double transfers = 0;
  for (int32_t i = 0; i < disks.GetDiskCount(); ++i) {
    OSPhysicalDisk* disk = disks.GetDisk(i);
    // The two disks are chosen by their Windows names and not by their position in the list.
    if (disk->GetWindowsDiskName() == "1" || disk->GetWindowsDiskName() == "2") {
      transfers += disk->ReadsPerSec().GetValue() + disk->WritesPerSec().GetValue();
    }
  }
  // With a sum of zero the equality below could pass although no transfer had been counted.
  EXPECT_GT(transfers, 0);
  EXPECT_DOUBLE_EQ(c->TransfersPerSec().GetValue(), transfers);
  EXPECT_GT(c->BytesPerSec().GetValue(), 0);
  EXPECT_GE(c->GetStatus(), 1);
  EXPECT_LE(c->GetStatus(), 3);
  EXPECT_EQ(c->GetRampartLogicalDrive(0)->GetAnalysisMsgId(), KZRRampartLgclDrive::kMsgKnown);
  EXPECT_EQ(c->GetArrayDrive(5)->GetAnalysisMsgId(), ArrayController::kMsgSpareDrive);
  EXPECT_DOUBLE_EQ(array.SumTransfersPerSec(), transfers);

  // A reload starts afresh: the card is free again.
  l->storage->ReleaseConfig();
  // The PCI configuration is still loaded, so the record itself remains valid and just its link to
  // the controller has gone.
  EXPECT_EQ(card->m_pBoundDevice, nullptr);
}

TEST(ArrayStorageTest, PciBindingByModelSlotAndSystemBoard) {
  auto pciSession = OpenSession("testsrv");
  struct Case {
    const char* agent;
    int32_t slot;        // the record looked at (0: the embedded one)
    int32_t controller;  // the controller index bound there; 0: none
  };
  for (const Case& k : {Case{"arrayedge", 3, 1}, Case{"arrayedge", 4, 2}, Case{"arrayedge", 0, 0},
                        Case{"arrayboard", 0, 2}, Case{"arrayboard", 3, 0}}) {
    // Each case loads its own PCI records, because it changes class bits and bindings. They are
    // declared before the array and so are destroyed after it.
    PCISubsystem pci;
    ASSERT_TRUE(pci.LoadConfig(*pciSession));
    // Make the embedded SCSI function an array function for these cases.
    PCIDevice* embedded = pci.FindEmbeddedDevice(4);
    ASSERT_NE(embedded, nullptr);
    // The bit is added to the others, so the record keeps its former class too. The next check
    // makes sure that a search for class 8 finds this very record.
    embedded->m_iClassBits |= 8;
    ASSERT_EQ(pci.FindEmbeddedDevice(8), embedded);
    Discovered d(k.agent);
    ASSERT_TRUE(d.found);
    d.array.AttachControllersToPciSlots(&pci);
    PCIDevice* record = k.slot == 0 ? embedded : pci.FindDeviceBySlot(k.slot);
    ASSERT_NE(record, nullptr);
    // Slot -1 takes the embedded record and slot 0 does not: controller 2 of arrayboard (slot -1)
    // is expected there, while controller 3 of arrayedge (slot 0) leaves it unbound.
    EXPECT_EQ(record->m_pBoundDevice, k.controller == 0 ? nullptr : d.Controller(k.controller))
        << k.agent << " slot " << k.slot;
    // No controller of slot 9 (no record) is bound anywhere.
    for (const auto& any : pci.GetDevices()) {
      // Index 3 has slot 9 in arrayboard but slot 0 in arrayedge, so the agent's name is part of
      // the condition.
      if (d.Controller(3) != nullptr && std::string(k.agent) == "arrayboard") {
        EXPECT_NE(any->m_pBoundDevice, d.Controller(3));
      }
    }
    // The PCI records live on after this call, so a link left behind would point to a controller
    // the array no longer holds.
    d.array.ReleaseConfig();
    for (const auto& any : pci.GetDevices()) {
      if (any->m_pBoundDevice != nullptr) {
        EXPECT_NE(any->m_pBoundDevice->GetObjectName(), "RAMPARTCntlr") << "still bound after release";
      }
    }
  }
}

TEST(ArrayStorageTest, SubsystemTreeLineAndItsEmptyOwnRows) {
  RampartStorageSubsystem array;
  EXPECT_FALSE(array.InValidateConfig(*OpenSession("arraycheck")));  // nothing loaded
  EXPECT_FALSE(array.ComputeMetrics());
  EXPECT_FALSE(array.AnalyzePerformance());
  EXPECT_FALSE(array.WriteTreeRecord(nullptr));
  EXPECT_EQ(array.GetParentKey(), "Storage");
  EXPECT_EQ(array.GetNodeKey(), "RAMPART");
  kzr::test::TempDir dir;
  const std::string path = dir.File("tree.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(array.WriteTreeRecord(file));
  // Closing flushes the line, so that ReadFile sees it.
  std::fclose(file);
  // A search with rfind from position 0 can match just at the start, so the result 0 means that
  // the file begins with this text.
  EXPECT_EQ(Plain(kzr::test::ReadFile(path)).rfind("\"Storage\",  4, \"RAMPART\",  \"Rampart SubSystem\",  ", 0), 0U);

  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  EXPECT_TRUE(d.array.GetConfigSQL("s", "t").empty());
  EXPECT_TRUE(d.array.GetMetricsSQL("s", "t", "u").empty());
  EXPECT_TRUE(d.array.GetConfigDetails().empty());
  Lines summary;
  // True with no lines: the result says that the call worked, not that there was something to
  // report.
  EXPECT_TRUE(d.array.GetConfigSummary(summary));
  EXPECT_TRUE(summary.empty());
}

TEST(ArrayStorageTest, CheckStopsAtTheFirstChangedController) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  // Straight after discovery nothing differs, so the true further down must come from the roles
  // set next.
  EXPECT_FALSE(d.array.InValidateConfig(*d.session));
  // The agent reports roles 3 and 4 for these controllers, so 9 and 8 both differ. The check ends
  // at controller 1, and the old role of controller 2 therefore stays out of the log.
  d.Controller(1)->SetRole(9);
  d.Controller(2)->SetRole(8);
  kzr::test::WriteFile(LogFile(), "");
  EXPECT_TRUE(d.array.InValidateConfig(*d.session));
  const std::string log = kzr::test::ReadFile(LogFile());
  EXPECT_TRUE(Has(log, "old role = 9")) << log;
  EXPECT_FALSE(Has(log, "old role = 8")) << log;
}

// A box for attachment records.
class Box : public AttachedStorageBox {
 public:
  // The controller's page puts this label at the start of its line about the attachment.
  std::string GetBoxLabel() override { return "StorBox 1"; }
  void AppendLogicalDriveLines(std::vector<std::string>&) override {}
  double GetBoxTransfersPerSec() override { return 0; }
  double GetBoxBytesPerSec() override { return 0; }
  double GetBoxSecPerTransfer() override { return 0; }
  double GetBoxQueueLength() override { return 0; }
};

TEST(ArrayStorageTest, AttachmentsGoToTheControllerTheyName) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  Box box;
  StorageAttachment toOne, toNone, noBox;
  toOne.m_iKind = StorageAttachment::kThroughArrayController;
  toOne.m_iHostIndex = 1;
  toOne.m_iPort = 2;
  toOne.m_pStorage = &box;
  // The copies keep kind, port and box, so each differs from toOne in one field: a host index that
  // no controller of this agent has, or a missing box.
  toNone = toOne;
  toNone.m_iHostIndex = 9;
  noBox = toOne;
  noBox.m_pStorage = nullptr;  // its storage index named no box
  d.array.AssignAttachments({&toOne, &toNone, &noBox});

  KZRRampartCntlr* c = d.Controller(1);
  // The record without a box is counted and linked like the other one.
  EXPECT_EQ(c->GetAttachmentCount(), 2);
  EXPECT_EQ(toOne.m_pArrayCntlr, c);
  EXPECT_EQ(noBox.m_pArrayCntlr, c);
  EXPECT_EQ(toNone.m_pArrayCntlr, nullptr);
  for (int32_t other : {2, 3, 5}) EXPECT_EQ(d.Controller(other)->GetAttachmentCount(), 0);

  // The controller's page: the box's line, none for the record without one.
  const Lines page = Plain(c->GetConfigDetails());
  size_t external = 0;
  while (external < page.size() && page[external] != "*External Storage") ++external;
  // The loop stops at the end of the page if the heading is absent, so this guards the access to
  // the line after it.
  ASSERT_LT(external + 1, page.size());
  EXPECT_EQ(page[external + 1], "StorBox 1 is attached to Port 2.");
  // The list must end after one line, either with the page or with a break.
  EXPECT_TRUE(external + 2 == page.size() || page[external + 2] == "<br>");
  // The box's page names the controller.
  Lines boxLines;
  toOne.GetAttachedToText(boxLines);
  // The slot in the text is that of controller 1, which arrayedge places in slot 3.
  EXPECT_EQ(Plain(boxLines), (Lines{"Attached to Rampart 640 in Slot 3."}));
}

}  // namespace
}  // namespace arraytest
