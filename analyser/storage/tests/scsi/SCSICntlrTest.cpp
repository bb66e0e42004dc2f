/*
 * Checks a SCSI controller together with the buses and drives it takes over: assembly, catalogue
 * lookup, summing, rating, page texts, tree records and the check for changed states. Most tests
 * go through Assembled, which hands walked buses and drives to the controller in a fixed order, or
 * through Rated, which adds a Windows disk with chosen values. Measurements start in the Windows
 * disk, are read by the drive mapped to it, and are summed by both the bus and the controller.
 * Ratings go the same way up, the controller taking the highest level below it. Drives hold plain
 * pointers to their disks, so a disk has to outlive the controller.
 */
#include "analyser/storage/scsi/SCSICntlr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/storage/StorageTags.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/tests/scsi/ScsiTestEnv.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

namespace scsitest {
namespace {

std::string Tag(const char* tag, const char* text) { return StorageMsg(tag, text); }

// The controller index decides which controller adopts the bus, and the number decides which
// drives land on it.
std::unique_ptr<SCSICntlrBus> Bus(int32_t controller, int32_t number) {
  auto bus = std::make_unique<SCSICntlrBus>();
  bus->SetCntlrIndex(controller);
  bus->SetBusNumber(number);
  return bus;
}

// The drive starts with status 2 and known performance, so that it takes part in the sums without
// further setup. The disk is not owned and may be null, which leaves the drive unmapped.
std::unique_ptr<SCSIDrive> Drive(int32_t controller, int32_t bus, int32_t id, OSPhysicalDisk* disk = nullptr) {
  auto drive = std::make_unique<SCSIDrive>();
  drive->SetCntlrIndex(controller);
  drive->SetBusNumber(bus);
  drive->SetScsiId(id);
  drive->SetDriveStatus(2);
  drive->SetOSDisk(disk);
  drive->SetPerformanceKnown(true);
  return drive;
}

// A controller of index 1 assembled as the SCSI subsystem does it, from
// walked buses and drives.
struct Assembled {
  SCSICntlr controller;
  std::vector<std::unique_ptr<SCSICntlrBus>> buses;
  std::vector<std::unique_ptr<SCSIDrive>> drives;
  // Plain pointers in walk order. They stay usable after adoption has emptied the owning vectors
  // above, and buses created later are appended to allBuses.
  std::vector<SCSICntlrBus*> allBuses;
  std::vector<SCSIDrive*> allDrives;

  // Index 1 is the index that buses and drives need in order to be adopted.
  Assembled() { controller.SetCntlrIndex(1); }
  // The order matters. The pointers are collected before adoption moves the owners out. Walked
  // buses are adopted before missing ones are created, or they would be made twice. Drives come
  // after both because each needs its bus, and the tree is built last from the finished lists.
  void Assemble() {
    for (const auto& bus : buses) allBuses.push_back(bus.get());
    for (const auto& drive : drives) allDrives.push_back(drive.get());
    controller.AdoptBuses(buses);
    controller.CreateMissingBuses(allDrives, allBuses);
    controller.AdoptDrives(drives);
    controller.BuildTree();
  }
};

TEST(SCSICntlrTest, NewControllerIsAPresentScsiCard) {
  SCSICntlr controller;
  EXPECT_EQ(controller.GetObjectName(), "SCSICntlr");
  EXPECT_EQ(controller.GetCntlrType(), KZRController::kScsiController);
  EXPECT_TRUE(controller.IsPresent());
  EXPECT_EQ(controller.GetShortModelName(), "");
  // -1 stands for a port count that is not known, as opposed to a count of 0.
  EXPECT_EQ(controller.GetPortCount(), -1);
  EXPECT_TRUE(controller.GetConfigSQL("1", "t").empty());
  EXPECT_TRUE(controller.GetMetricsSQL("1", "t", "s").empty());
  EXPECT_TRUE(controller.BuildCounterList());
  ASSERT_EQ(controller.GetGraphMetrics().size(), 4u);
  EXPECT_EQ(controller.GetGraphMetrics()[0], &controller.TransfersPerSec());
  EXPECT_EQ(controller.GetGraphMetrics()[1], &controller.BytesPerSec());
  EXPECT_EQ(controller.GetGraphMetrics()[2], &controller.SecPerTransfer());
  EXPECT_EQ(controller.GetGraphMetrics()[3], &controller.QueueLength());
}

TEST(SCSICntlrTest, ModelFromTheCatalogueOnlyForExactlyOneRow) {
  UseOwnDatabase();
  // Removes rows that an earlier run may have left, so that the loop below produces exactly two.
  Execute("DELETE FROM Supported_SCSI_Controllers WHERE Model_Id = 98");
  for (int i = 0; i < 2; ++i) {
    Execute("INSERT INTO Supported_SCSI_Controllers (Model_Id, Model_Name, Supported_PCI, "
            "Supported_SCSI, Port_Qty, Short_Model_Name) VALUES (98, 'Twice', 64, 73, 2, 'T')");
  }
  struct Case {
    int32_t modelId;
    std::string name;
    std::string shortName;
    int32_t pci;
    int32_t protocol;
    int32_t ports;
  };
  const std::string unidentified = Tag("SCT_Unidentified_SCSI_HBA", "Unidentified SCSI HBA");
  // A miss keeps the model id asked for and falls back to the unidentified names, code 1 for bus
  // mode and protocol, and -1 ports. Model 98 has two rows and is treated like 999, which has
  // none: neither row is picked.
  const Case cases[] = {
      {17, "Embedded Dual Channel SCSI Controller", "Dual Channel Wide Ultra3 SCSI", 16, 63, 2},
      {25, "Orvan Single Channel Wide Ultra320 SCSI Adapter", "Wide Ultra320 SCSI Adapter", 2048, 73, 1},
      {999, unidentified, "SCSI HBA", 1, 1, -1},
      {98, unidentified, "SCSI HBA", 1, 1, -1},
  };
  for (const Case& c : cases) {
    SCSICntlr controller;
    controller.LookupModel(c.modelId);
    EXPECT_EQ(controller.GetModelId(), c.modelId);
    EXPECT_EQ(controller.GetModelName(), c.name) << c.modelId;
    EXPECT_EQ(controller.GetShortModelName(), c.shortName) << c.modelId;
    EXPECT_EQ(controller.GetSupportedMode().GetModeCode(), c.pci) << c.modelId;
    EXPECT_TRUE(controller.GetSupportedProtocol().Is(c.protocol)) << c.modelId;
    EXPECT_EQ(controller.GetPortCount(), c.ports) << c.modelId;
  }
  Execute("DELETE FROM Supported_SCSI_Controllers WHERE Model_Id = 98");

  // A database that cannot be reached counts as a miss.
  kzr::test::UseDataSource(kzr::test::DbFixture::kUnreachableDsn);
  SCSICntlr offline;
  // Model 17 has a row in the table above, so the unidentified name can only come from the failed
  // connection.
  offline.LookupModel(17);
  UseOwnDatabase();
  EXPECT_EQ(offline.GetModelName(), unidentified);
}

TEST(SCSICntlrTest, TreeLabelBySlot) {
  // Only slot 0 reads as integrated. A slot of -1 is printed like any other number.
  const std::pair<int32_t, std::string> cases[] = {
      {0, Tag("SCT_Integrated", "Integrated ") + "Short"},
      {3, "Short" + Tag("SCT_In_Slot", " in Slot ") + "3"},
      {-1, "Short" + Tag("SCT_In_Slot", " in Slot ") + "-1"},
  };
  for (const auto& [slot, label] : cases) {
    SCSICntlr controller;
    controller.SetShortModelName("Short");
    controller.SetPCISlot(slot);
    EXPECT_EQ(controller.GetTreeLabel(), label) << slot;
  }
}

TEST(SCSICntlrTest, DrivesGoToTheBusOfTheirNumberAndOnlyOwnOnesAreTaken) {
  Assembled a;
  a.buses.push_back(Bus(1, 0));
  a.buses.push_back(Bus(2, 0));  // another controller's
  a.buses.push_back(Bus(1, 1));
  // The drive of bus 1 is walked before the drive of bus 0, so a match by position instead of by
  // bus number would put both on the wrong bus.
  a.drives.push_back(Drive(1, 1, 3));
  a.drives.push_back(Drive(2, 0, 0));
  a.drives.push_back(Drive(1, 0, 5));
  a.Assemble();
  SCSICntlr& c = a.controller;
  ASSERT_EQ(c.GetScsiBuses().size(), 2u);
  ASSERT_EQ(c.GetScsiDrives().size(), 2u);
  SCSIDrive* onBus1 = a.allDrives[0];
  EXPECT_EQ(onBus1->GetController(), &c);
  // The controller's second bus is the third one walked, as the bus of controller 2 in between was
  // passed over.
  EXPECT_EQ(onBus1->GetBus(), c.GetScsiBuses()[1]);
  EXPECT_EQ(c.GetScsiBuses()[1]->GetDrive(0), onBus1);
  EXPECT_EQ(c.GetScsiBuses()[0]->GetDrive(0), a.allDrives[2]);
  for (SCSICntlrBus* bus : c.GetScsiBuses()) EXPECT_EQ(bus->GetController(), &c);
  // The other controller's bus and drive are left where they were.
  ASSERT_NE(a.buses[1], nullptr);
  ASSERT_NE(a.drives[1], nullptr);
  EXPECT_EQ(a.drives[1]->GetController(), nullptr);
  EXPECT_EQ(a.buses[1]->GetController(), nullptr);
  // Adoption moves the owner out and leaves a null in the walked list, whose size and order do not
  // change. The entries of the other controller are still there for it to take.
  EXPECT_EQ(a.buses[0], nullptr);
  EXPECT_EQ(a.drives[0], nullptr);
  // Tree: buses under the controller, drives under their bus.
  ASSERT_EQ(c.GetChildCount(), 2);
  EXPECT_EQ(c.GetChild(1), c.GetScsiBuses()[1]);
  EXPECT_EQ(c.GetScsiBuses()[1]->GetChild(0), onBus1);
  EXPECT_EQ(a.allBuses.size(), 3u);  // nothing created
}

TEST(SCSICntlrTest, BusesThatOnlyDrivesNameAreCreatedOnceNonPluggable) {
  Assembled a;
  a.buses.push_back(Bus(1, 0));
  // Bus 3 and bus 9 (outside 0-6) are named by drives alone, two drives each.
  a.drives.push_back(Drive(1, 3, 0));
  a.drives.push_back(Drive(1, 9, 1));
  a.drives.push_back(Drive(1, 3, 2));
  a.drives.push_back(Drive(1, 9, 3));
  a.drives.push_back(Drive(2, 4, 0));  // another controller's: no bus for it
  a.Assemble();
  SCSICntlr& c = a.controller;
  // One walked bus and one each for the numbers 3 and 9. The second drive naming a number finds
  // the bus made for the first, and the drive of controller 2 causes none here.
  ASSERT_EQ(c.GetScsiBuses().size(), 3u);
  ASSERT_EQ(a.allBuses.size(), 3u);
  const SCSICntlrBus* three = c.GetScsiBuses()[1];
  const SCSICntlrBus* nine = c.GetScsiBuses()[2];
  EXPECT_EQ(a.allBuses[1], three);
  EXPECT_EQ(three->GetBusNumber(), 3);
  EXPECT_EQ(nine->GetBusNumber(), 9);
  EXPECT_EQ(nine->GetCntlrIndex(), 1);
  // A created bus has no enclosure behind it, so it is marked non-pluggable and gets that name.
  EXPECT_FALSE(nine->IsInEnclosure());
  EXPECT_EQ(nine->GetModelName(), Tag("KABT_Non_Plug", "Non-pluggable"));
  EXPECT_EQ(three->GetDriveCount(), 2);
  EXPECT_EQ(nine->GetDriveCount(), 2);
  EXPECT_EQ(c.GetScsiBuses()[0]->GetDriveCount(), 0);
}

TEST(SCSICntlrTest, WritesEachBusThenItsDrives) {
  Assembled a;
  a.buses.push_back(Bus(1, 0));
  a.buses.push_back(Bus(1, 1));
  a.drives.push_back(Drive(1, 1, 3));
  a.drives.push_back(Drive(1, 0, 5));
  a.drives.push_back(Drive(1, 0, 6));
  a.Assemble();
  SCSICntlr& c = a.controller;
  c.SetNodeKey("Storage-SC-1");
  kzr::test::TempDir dir;
  const std::string path = dir.File("tree.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(c.WriteTreeRecord(file));
  std::fclose(file);
  // Takes label, column code and status from the node itself, so the comparison is about the order
  // of the records and their keys.
  const auto line = [](const std::string& parent, const std::string& key, GenericObject* node) {
    return FormatTreeRecord(parent, node->GetColumnCode(), key, node->GetTreeLabel(), node->GetStatusKey());
  };
  SCSICntlrBus* bus0 = c.GetScsiBuses()[0];
  SCSICntlrBus* bus1 = c.GetScsiBuses()[1];
  // Each bus is followed directly by its own drives. The last part of a drive's key is its
  // position on the bus and not its SCSI id: ids 5 and 6 on bus 0 become HD-0 and HD-1, and id 3
  // on bus 1 is HD-0.
  const std::string expected = line("Storage-SC-1", "Storage-SC-1-SB-0", bus0) +
                               line("Storage-SC-1-SB-0", "Storage-SC-1-SB-0-HD-0", bus0->GetDrive(0)) +
                               line("Storage-SC-1-SB-0", "Storage-SC-1-SB-0-HD-1", bus0->GetDrive(1)) +
                               line("Storage-SC-1", "Storage-SC-1-SB-1", bus1) +
                               line("Storage-SC-1-SB-1", "Storage-SC-1-SB-1-HD-0", bus1->GetDrive(0));
  EXPECT_EQ(kzr::test::ReadFile(path), expected);
  EXPECT_EQ(bus1->GetDrive(0)->GetNodeKey(), "Storage-SC-1-SB-1-HD-0");

  // Without a file the keys are still given and the answer is false;
  // without buses nothing is written and the answer is true.
  EXPECT_FALSE(c.WriteTreeRecord(nullptr));
  SCSICntlr empty;
  EXPECT_TRUE(empty.WriteTreeRecord(nullptr));
}

// The controller of one bus with one drive, whose Windows disk holds the
// queue length and byte rate given; `samples` samples computed and analysed.
struct Rated {
  // Declared before the assembly, so it is destroyed after the drive that points to it.
  OSPhysicalDisk disk{3, "2 F:"};
  Assembled a;
  Rated(double queue, double bytesPerSec, int32_t samples, int32_t history = 2) {
    a.buses.push_back(Bus(1, 0));
    a.drives.push_back(Drive(1, 0, 0, &disk));
    a.Assemble();
    // Set after assembly, when the bus and the drive are already in place to receive the length.
    a.controller.SetHistoryLength(history);
    // The disk gets one sample, so its averages stay fixed. The loop below repeats the computing
    // step on these same values and only makes the histories above the disk grow.
    disk.ReadsPerSec().AddSample(10);
    disk.ReadBytesPerSec().AddSample(bytesPerSec);
    disk.SecPerRead().AddSample(0.01);
    disk.QueueLength().AddSample(queue);
    for (int i = 0; i < samples; ++i) {
      a.controller.ComputeMetrics();
      a.controller.AnalyzePerformance();
    }
  }
};

TEST(SCSICntlrTest, RatedByTheHighestLevelOfItsDrivesAndBuses) {
  // The drive's protocol is unknown: 5,000,000 bytes/s is its full rate.
  struct Case {
    const char* what;
    double queue;
    double bytes;
    int32_t samples;
    int32_t driveLevel;
    int32_t busLevel;
    int32_t level;
    int32_t message;
  };
  // The three levels are drive, bus and controller, the last being the higher of the first two.
  // The bus level follows from the byte rate: 3,250,000 of 5,000,000 is 65 %, a warning, and
  // 4,000,000 is 80 %, a bottleneck. The drive level follows from the queue length, where 3 gives
  // level 2 and 5 gives level 3. With one of two samples nothing is rated yet.
  const Case cases[] = {
      {"histories filling", 0.1, 1000, 1, 0, 0, 0, 4200},
      {"all normal", 0.1, 1000, 2, 1, 1, 1, 4211},
      {"busy drive, idle bus", 3, 1000, 2, 2, 1, 2, 4220},
      {"bottleneck drive", 5, 1000, 2, 3, 1, 3, 4230},
      {"busy bus (65 %), normal drive", 0.1, 3250000, 2, 1, 2, 2, 4220},
      {"saturated bus, busy drive", 3, 4000000, 2, 2, 3, 3, 4230},
  };
  for (const Case& c : cases) {
    Rated r(c.queue, c.bytes, c.samples);
    const SCSICntlr& controller = r.a.controller;
    EXPECT_EQ(controller.GetScsiDrives()[0]->GetStatus(), c.driveLevel) << c.what;
    EXPECT_EQ(controller.GetScsiBuses()[0]->GetStatus(), c.busLevel) << c.what;
    EXPECT_EQ(controller.GetStatus(), c.level) << c.what;
    EXPECT_EQ(controller.GetAnalysisMsgId(), c.message) << c.what;
  }
}

TEST(SCSICntlrTest, RatingEdgeCases) {
  // No drives and no buses, enough samples: normal.
  SCSICntlr bare;
  bare.SetHistoryLength(2);
  // Computing without children still adds samples, so the history of 2 is full when the rating
  // starts.
  for (int i = 0; i < 2; ++i) bare.ComputeMetrics();
  bare.AnalyzePerformance();
  EXPECT_EQ(bare.GetStatus(), kStatusNormal);
  EXPECT_EQ(bare.GetAnalysisMsgId(), SCSICntlr::kMsgNormal);

  // Performance not known: 4201 while filling, then 4202.
  SCSICntlr unknown;
  unknown.SetHistoryLength(2);
  // The history is tested first, so one sample of two gives the collecting message, and the plain
  // unknown message follows once it is full.
  unknown.SetPerformanceKnown(false);
  unknown.ComputeMetrics();
  unknown.AnalyzePerformance();
  EXPECT_EQ(unknown.GetAnalysisMsgId(), SCSICntlr::kMsgCollectingUnknown);
  unknown.ComputeMetrics();
  unknown.AnalyzePerformance();
  EXPECT_EQ(unknown.GetAnalysisMsgId(), SCSICntlr::kMsgUnknown);
  EXPECT_EQ(unknown.GetStatus(), kStatusNotAnalysed);

  // A drive without a Windows disk and a bus still collecting (history 3
  // for the bus, which the controller's own two samples do not fill): every
  // child at level 0 leaves the controller unrated.
  Assembled a;
  a.buses.push_back(Bus(1, 0));
  a.drives.push_back(Drive(1, 0, 0));
  a.Assemble();
  a.controller.SetHistoryLength(2);
  // Set after the controller's own length, so that the controller's call cannot replace it. Two
  // samples then fill the controller but not this bus.
  a.controller.GetScsiBuses()[0]->SetHistoryLength(3);
  for (int i = 0; i < 2; ++i) {
    a.controller.ComputeMetrics();
    a.controller.AnalyzePerformance();
  }
  EXPECT_EQ(a.controller.GetScsiDrives()[0]->GetAnalysisMsgId(), SCSIDrive::kMsgNoWindowsDisk);
  EXPECT_EQ(a.controller.GetScsiBuses()[0]->GetStatus(), kStatusNotAnalysed);
  EXPECT_EQ(a.controller.GetStatus(), kStatusNotAnalysed);
  // Children exist but none has a level, which gives the message for unknown performance. Without
  // children, as in the first case, the result is normal.
  EXPECT_EQ(a.controller.GetAnalysisMsgId(), SCSICntlr::kMsgUnknown);
}

TEST(SCSICntlrTest, SumsItsDrivesCounters) {
  OSPhysicalDisk first(3, "2 F:");
  OSPhysicalDisk second(4, "3 G:");
  first.ReadsPerSec().AddSample(10);
  first.WritesPerSec().AddSample(5);
  first.ReadBytesPerSec().AddSample(40960);
  first.WriteBytesPerSec().AddSample(20480);
  first.SecPerRead().AddSample(0.01);
  first.SecPerWrite().AddSample(0.02);
  first.QueueLength().AddSample(0.2);
  second.ReadsPerSec().AddSample(5);
  second.SecPerRead().AddSample(0.04);
  second.ReadBytesPerSec().AddSample(8192);
  second.QueueLength().AddSample(0.2);
  Assembled a;
  // No bus was walked, so bus 0 is created for these drives during assembly.
  a.drives.push_back(Drive(1, 0, 0, &first));
  a.drives.push_back(Drive(1, 0, 1, &second));
  a.drives.push_back(Drive(1, 0, 2));  // unmapped: counts its zeros
  a.Assemble();
  SCSICntlr& c = a.controller;
  ASSERT_TRUE(c.ComputeMetrics());
  // Reads and writes of both disks: 10 + 5 + 5 = 20. The bytes below are 40960 + 20480 + 8192 =
  // 69632.
  EXPECT_DOUBLE_EQ(c.TransfersPerSec().GetValue(), 20);
  EXPECT_DOUBLE_EQ(c.BytesPerSec().GetValue(), 69632);
  EXPECT_DOUBLE_EQ(c.QueueLength().GetValue(), 0.4);
  // The time is weighted by transfers and not averaged over drives: (0.1 + 0.1 + 0.2) / 20 = 0.02
  // seconds. The unmapped drive adds nothing to either side of the division.
  EXPECT_DOUBLE_EQ(c.SecPerTransfer().GetValue(), (10 * 0.01 + 5 * 0.02 + 5 * 0.04) / 20);
  // The bus made for the drives sums them too.
  EXPECT_DOUBLE_EQ(c.GetScsiBuses()[0]->TransfersPerSec().GetValue(), 20);

  // No transfers: Sec/Transfer is 0, not a division by zero.
  Assembled idle;
  idle.drives.push_back(Drive(1, 0, 0));
  idle.Assemble();
  ASSERT_TRUE(idle.controller.ComputeMetrics());
  EXPECT_EQ(idle.controller.SecPerTransfer().GetValue(), 0.0);
  EXPECT_EQ(idle.controller.SecPerTransfer().GetCount(), 1);
}

TEST(SCSICntlrTest, PageLines) {
  const std::string ports = Tag("SCT_Ports_Assigned", " ports assigned");
  struct Case {
    const char* what;
    int32_t ports;
    int32_t buses;
    std::string portLine;
  };
  // A port count below 1 counts as not known, and the line then gives just the number of buses.
  // From 1 on it names the ports and the protocol, with the assigned buses in brackets. Ports and
  // assigned buses take their singular or plural form independently, which is why two ports with
  // one bus has a case of its own.
  const Case cases[] = {
      {"catalogue miss, two buses", -1, 2, "2 SCSI" + ports},
      {"port count 0, one bus", 0, 1, "1 SCSI" + Tag("SCT_Port_Assigned", " port assigned")},
      {"one port, one bus", 1, 1,
       "1 Wide Ultra3 SCSI" + Tag("SCT_Port", " Port (") + Tag("SCT_1_Port_Assigned", "1 port assigned)")},
      {"two ports, one bus", 2, 1,
       "2 Wide Ultra3 SCSI" + Tag("SCT_Ports", " Ports (") + Tag("SCT_1_Port_Assigned", "1 port assigned)")},
      {"two ports, two buses", 2, 2,
       "2 Wide Ultra3 SCSI" + Tag("SCT_Ports", " Ports (") + "2" +
           Tag("SCT_Ports_Assigned_Bracket", " ports assigned)")},
  };
  for (const Case& c : cases) {
    Assembled a;
    for (int32_t b = 0; b < c.buses; ++b) a.buses.push_back(Bus(1, b));
    a.Assemble();
    a.controller.SetPortCount(c.ports);
    a.controller.SetSupportedProtocol(SCSIProtocol(c.ports >= 1 ? SCSIProtocol::kWideUltra3 : SCSIProtocol::kUnknown));
    a.controller.SetModelName("Model");
    const std::vector<std::string> page = a.controller.GetConfigDetails();
    // Without drives the page ends at the drive count; neither a disk section nor an issues
    // section follows.
    ASSERT_EQ(page.size(), 5u) << c.what;
    EXPECT_EQ(page[0], Tag("SCT_Controller_Configuration", "*Controller Configuration"));
    EXPECT_EQ(page[1], "Model");
    EXPECT_EQ(page[2], a.controller.GetPciModeText());
    EXPECT_EQ(page[3], c.portLine) << c.what;
    EXPECT_EQ(page[4], "0" + Tag("SCT_SCSI_Drive", " SCSI Drive(s)"));
  }
}

TEST(SCSICntlrTest, PageMapsDrivesToWindowsDisks) {
  OSPhysicalDisk disk(3, "2 F:");
  Assembled a;
  a.buses.push_back(Bus(1, 0));
  a.drives.push_back(Drive(1, 0, 4, &disk));
  a.drives.push_back(Drive(1, 0, 5));
  a.Assemble();
  const std::vector<std::string> page = a.controller.GetConfigDetails();
  // The five fixed lines, a break, the disk heading and one line for each of the two drives.
  ASSERT_EQ(page.size(), 9u);
  const std::string bus = a.controller.GetScsiBuses()[0]->GetTreeLabel();
  EXPECT_EQ(page[4], "2" + Tag("SCT_SCSI_Drive", " SCSI Drive(s)"));
  EXPECT_EQ(page[5], "<br>");
  EXPECT_EQ(page[6], Tag("SCT_Windows_Physical_Disks", "*Windows Physical Disks (SCSI Drives)"));
  // The number after "Disk" is the SCSI id, 4 here, and not the drive's position or the Windows
  // disk number.
  EXPECT_EQ(page[7], Tag("SCT_Win_Phy_Disk_B", "Windows Physical Disk <b>") +
                         "2 F:" + Tag("SCT_B_Is_Disk", "</b> is Disk ") + "4" + Tag("SCT_In", " in ") + bus +
                         Tag("SCT_Space", " "));
  EXPECT_EQ(page[8], Tag("SCT_Disk", "Disk ") + "5" + Tag("SCT_In", " in ") + bus +
                         Tag("SCT_Not_Map_Win_Phy_Disk", " can not be mapped to a Windows Physical Disk"));
}

TEST(SCSICntlrTest, IssuesOfItsBuses) {
  UseOwnDatabase();
  Assembled a;
  a.buses.push_back(Bus(1, 0));
  a.buses.push_back(Bus(1, 1));
  // Two identified drives of different protocols on bus 1.
  auto ultra2 = Drive(1, 1, 0);
  ultra2->LookupModel("VD0917B28C");
  auto ultra3 = Drive(1, 1, 1);
  ultra3->LookupModel("VD3647C4F0");
  a.drives.push_back(std::move(ultra2));
  a.drives.push_back(std::move(ultra3));
  a.Assemble();
  SCSICntlr& c = a.controller;
  c.SetShortModelName("Short");
  c.SetPCISlot(2);
  EXPECT_EQ(c.GetConfigIssues(), 1);
  std::vector<std::string> summary;
  EXPECT_TRUE(c.AppendConfigIssues(summary));
  std::vector<std::string> busTexts;
  c.GetScsiBuses()[1]->GetConfigIssueTexts(busTexts);
  ASSERT_FALSE(busTexts.empty());
  // One heading line for the controller, then the issue texts of bus 1. Bus 0 has no issues and
  // adds no line.
  ASSERT_EQ(summary.size(), 1 + busTexts.size());
  EXPECT_EQ(summary[0], "<b>" + c.GetTreeLabel() + ":</b>");
  EXPECT_EQ(summary[1], busTexts[0]);
  const std::vector<std::string> page = c.GetConfigDetails();
  // The issues close the page, so counting back over the bus texts from the end reaches their
  // heading.
  EXPECT_EQ(page[page.size() - busTexts.size() - 1], Tag("SCT_Configuration_Issues", "*Configuration Issues"));
  EXPECT_EQ(page.back(), busTexts.back());

  Assembled quiet;
  quiet.buses.push_back(Bus(1, 0));
  quiet.Assemble();
  quiet.controller.SetShortModelName("Short");
  quiet.controller.SetPCISlot(0);
  std::vector<std::string> none;
  quiet.controller.AppendConfigIssues(none);
  // Without issues, the label and the statement share one line, so the summary still names the
  // controller.
  EXPECT_EQ(none, std::vector<std::string>{"<b>" + quiet.controller.GetTreeLabel() + ":</b>" +
                                           Tag("SCT_No_Configuration_Issues", " No configuration issues identified.")});
  EXPECT_EQ(quiet.controller.GetConfigIssues(), 0);
}

TEST(SCSICntlrCheckTest, StatusOfTheControllerThenOfEachDrive) {
  auto session = OpenSession("scsicheck");
  kzr::test::SnmpSimulator& sim = Simulator();
  // Gives the simulator the states that the objects below are told to expect. They are set here
  // because the simulator keeps what an earlier test wrote to it.
  ASSERT_TRUE(sim.SetInteger("scsicheck", kCheckControllerStatus, 2));
  ASSERT_TRUE(sim.SetInteger("scsicheck", kCheckDriveStatus, 2));
  ASSERT_TRUE(sim.SetInteger("scsicheck", kCheckSecondDriveStatus, 4));
  Assembled a;
  auto first = Drive(1, 0, 0);
  first->SetStatusOid(kCheckDriveStatus);
  auto second = Drive(1, 0, 1);
  // This drive starts from status 4, not 2. The check compares with the stored status, so changing
  // from 4 to 2 counts as a change as well.
  second->SetDriveStatus(4);
  second->SetStatusOid(kCheckSecondDriveStatus);
  a.drives.push_back(std::move(first));
  a.drives.push_back(std::move(second));
  a.Assemble();
  SCSICntlr& c = a.controller;
  c.SetCntlrStatus(2);
  c.SetStatusOid(kCheckControllerStatus);
  // The baseline: while the three states match, nothing is reported.
  EXPECT_FALSE(c.InValidateConfig(*session));

  struct Case {
    const char* what;
    std::string oid;
    int32_t changed;
    int32_t restored;
  };
  const Case cases[] = {
      {"controller status", kCheckControllerStatus, 3, 2},
      {"first drive's status", kCheckDriveStatus, 3, 2},
      {"second drive's status", kCheckSecondDriveStatus, 2, 4},
  };
  // One state at a time is changed and put back. The second answer has to be false again, which
  // shows that the check leaves the stored status alone and does not take over the value it has
  // just read.
  for (const Case& k : cases) {
    ASSERT_TRUE(sim.SetInteger("scsicheck", k.oid, k.changed));
    EXPECT_TRUE(c.InValidateConfig(*session)) << k.what;
    ASSERT_TRUE(sim.SetInteger("scsicheck", k.oid, k.restored));
    EXPECT_FALSE(c.InValidateConfig(*session)) << k.what;
  }
  // A status that cannot be read is a change.
  c.SetStatusOid(kCheckControllerStatus + ".7");
  EXPECT_TRUE(c.InValidateConfig(*session));
}

TEST(SCSICntlrBusTest, KnownOnlyWhenEveryDriveIs) {
  OSPhysicalDisk disk(3, "2 F:");
  SCSICntlrBus empty;
  // With no drive to contradict it, an empty bus counts as known.
  EXPECT_TRUE(empty.MarkPerformanceKnown());
  EXPECT_EQ(empty.GetObjectName(), "SCSIBUS");

  SCSICntlrBus bus;
  std::vector<std::unique_ptr<SCSIDrive>> drives;
  for (int32_t status : {2, 3, 4}) {
    drives.push_back(Drive(1, 0, status, &disk));
    drives.back()->SetDriveStatus(status);
    // Drive() sets this flag to true, so it is cleared here to show that MarkPerformanceKnown sets
    // it.
    drives.back()->SetPerformanceKnown(false);
    bus.AddDrive(drives.back().get());
  }
  // All three drives have a disk, and the one with status 3 still stays unknown, which is enough
  // to make the bus unknown. The drive behind it is marked all the same, so the pass does not stop
  // at the first failure.
  EXPECT_FALSE(bus.MarkPerformanceKnown());
  EXPECT_FALSE(bus.IsPerformanceKnown());
  EXPECT_TRUE(drives[0]->IsPerformanceKnown());
  EXPECT_FALSE(drives[1]->IsPerformanceKnown());
  EXPECT_TRUE(drives[2]->IsPerformanceKnown());

  // A drive without a Windows disk stays unknown, and so does its bus.
  SCSICntlrBus unmapped;
  // This drive starts out as known, so the result below shows that marking also clears the flag
  // and does not just set it.
  auto lone = Drive(1, 0, 0);
  unmapped.AddDrive(lone.get());
  EXPECT_FALSE(unmapped.MarkPerformanceKnown());
  EXPECT_FALSE(lone->IsPerformanceKnown());
}

}  // namespace
}  // namespace scsitest
