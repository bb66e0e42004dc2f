/*
 * Drives the fibre channel part of the storage model through named data sets and checks what comes
 * out. Each discovery test calls LoadStorage, asserts that the load succeeded, and then compares
 * the links between boxes, controllers, logical drives, attachment records, adapters and PCI
 * records by pointer identity. Later tests take samples, follow one disk's load up to its adapter,
 * and run the generated INSERT statements against the database. List positions carry meaning
 * throughout, so a change in discovery order or in a data set breaks expectations even where the
 * links are still right.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/fca/FCAStorageSubsystem.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/tests/fca/FcaTestEnv.h"

namespace fcatest {
namespace {

// Throws when there is no such record, so a wrong bus or device number ends the test with a
// message and not with a null dereference. The result refers to the record held by pci, not to a
// copy, so later changes of its binding show through it.
const PCIDevice& Record(const PCISubsystem& pci, int32_t bus, int32_t device) {
  const PCIDevice* r = pci.FindDeviceByBusAndNumber(bus, device);
  if (r == nullptr) throw std::runtime_error("no PCI record");
  return *r;
}

// Compares the whole instance name and returns the first match, so "3 F:" can't pick up "30 G:".
// Returns null when no disk fits; callers must assert on that before they use the result.
OSPhysicalDisk* DiskNamed(storagetest::LoadedStorage& l, const std::string& name) {
  OSPhysicalDiskSubsystem& disks = l.storage->PhysicalDisks();
  for (int32_t i = 0; i < disks.GetDiskCount(); ++i) {
    if (disks.GetDisk(i)->GetInstanceName() == name) return disks.GetDisk(i);
  }
  return nullptr;
}

TEST(FcaDiscoveryTest, LinksBoxesControllersDrivesAndRecords) {
  auto l = LoadStorage("fcaedge");
  ASSERT_TRUE(l->loaded);
  const FCAStorageSubsystem& fca = l->storage->Fca();
  // Fatal assertions guard the list sizes because the lines after them index into the lists; a
  // mere EXPECT would carry on and read past the end.
  ASSERT_EQ(fca.GetEnclosures().size(), 2u);
  FCAEnclosure& one = *fca.GetEnclosures()[0];
  FCAEnclosure& two = *fca.GetEnclosures()[1];
  EXPECT_EQ(one.GetTreeLabel(), "Box One (FC2000)");
  EXPECT_EQ(one.GetSerialNumber(), "SN-1");
  // The model part is built with the same StorageMsg call and fallback text, so the check doesn't
  // depend on which wording that lookup yields.
  EXPECT_EQ(two.GetTreeLabel(), "O'Hara Box (" + StorageMsg("FCAET_Unknown_Model", "UnKnown") + ")");

  // Each box gets exactly its own controllers and drives.
  const auto& controllers = fca.GetControllers();
  ASSERT_EQ(controllers.size(), 4u);
  // Comparing vectors of raw pointers checks identity, membership and order at once. The objects
  // stay owned by the smart pointers in the subsystem's own list.
  EXPECT_EQ(one.GetControllers(), (std::vector<FCACntlr*>{controllers[0].get(), controllers[1].get()}));
  EXPECT_EQ(two.GetControllers(), std::vector<FCACntlr*>{controllers[2].get()});
  // A controller that belongs to neither box stays in the subsystem's list, but has no enclosure
  // and an empty label.
  EXPECT_EQ(controllers[3]->GetEnclosure(), nullptr);
  EXPECT_EQ(controllers[3]->GetTreeLabel(), "");
  EXPECT_EQ(controllers[1]->GetRoleOid(), FCAStorageSubsystem::kControllerTable + std::string(".10.1.2"));
  const auto& drives = fca.GetLogicalDrives();
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(two.GetLogicalDrives(), (std::vector<FCALogicalDrive*>{drives[1].get(), drives[2].get()}));
  // The box has a controller as well, yet its tree children are expected to be its logical drives
  // alone.
  EXPECT_EQ(two.GetChildren(), (std::vector<GenericObject*>{drives[1].get(), drives[2].get()}));
  EXPECT_EQ(drives[3]->GetEnclosure(), nullptr);

  // Disk texts: "Disk" alone, "Disk 3", another text.
  struct DriveCase {
    size_t at;
    std::string location;
    int32_t diskNumber;
  };
  // A location without a number gives disk 0, while the unassigned text gives -1, so 0 can't be
  // read as "no disk". The streamed index tells which case failed.
  for (const DriveCase& c :
       {DriveCase{0, "", 0}, DriveCase{1, "3", 3}, DriveCase{2, FCAStorageSubsystem::kUnassigned, -1}}) {
    EXPECT_EQ(drives[c.at]->GetLocation(), c.location) << c.at;
    EXPECT_EQ(drives[c.at]->GetWindowsDiskNumber(), c.diskNumber) << c.at;
  }
  EXPECT_EQ(drives[1]->GetRaidLevel().GetLevel(), RaidLevel::kRaid5);

  // Records: state 3 and the repeated port are dropped.
  const auto& records = fca.GetAttachments();
  ASSERT_EQ(records.size(), 4u);
  struct RecordCase {
    int32_t port;
    int32_t kind;
    const FCAEnclosure* box;
    bool active;
  };
  // Rows are matched to the records by position. Port 1 stands in the first and the last row, so
  // the same port number under another kind and box is no repeat. The third row shows that a
  // record without a box is kept.
  const RecordCase expected[] = {
      {1, StorageAttachment::kThroughHostBusAdapter, &one, true},
      {2, StorageAttachment::kThroughHostBusAdapter, &one, false},
      {4, StorageAttachment::kThroughHostBusAdapter, nullptr, false},
      {1, StorageAttachment::kThroughArrayController, &two, true},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]->m_iPort, expected[i].port) << i;
    EXPECT_EQ(records[i]->m_iKind, expected[i].kind) << i;
    EXPECT_EQ(records[i]->m_pStorage, expected[i].box) << i;
    EXPECT_EQ(records[i]->m_bActive, expected[i].active) << i;
  }
  EXPECT_EQ(records[0]->m_pStorageCntlr, controllers[0].get());
  // The link must hold both ways: the record names the controller and the controller returns that
  // same record.
  EXPECT_EQ(controllers[0]->GetAttachment(), records[0]);
  EXPECT_EQ(records[1]->m_pStorageCntlr, controllers[1].get());
  // The box lists its standby record along with its active one; the record without a box appears
  // in neither place.
  EXPECT_EQ(one.GetAttachments(), (std::vector<StorageAttachment*>{records[0], records[1]}));
}

TEST(FcaDiscoveryTest, AdaptersBindToPciRecordsAndTakeTheirRecords) {
  auto l = LoadStorage("fcaedge");
  ASSERT_TRUE(l->loaded);
  const FCAStorageSubsystem& fca = l->storage->Fca();
  const PCISubsystem& pci = *l->pci;
  const auto& adapters = fca.GetAdapters();
  ASSERT_EQ(adapters.size(), 5u);
  struct Case {
    int32_t index;
    int32_t model;
    const PCIDevice* record;  // the record it is bound to
  };
  // Matched to the adapters by position, with the size asserted above, so cases and adapters must
  // stay equally long and in the same order. A null record only skips the binding check in the
  // loop.
  const Case cases[] = {
      {1, 3, &Record(pci, 10, 1)},   {2, 5, nullptr},  // model 5 in a slot stays off the slot's record
      {3, 5, &Record(pci, 0, 3)},                      // model 5 on the system board: the embedded SCSI record
      {128, 4, &Record(pci, 10, 2)}, {129, 2, &Record(pci, 10, 3)},
  };
  for (size_t i = 0; i < adapters.size(); ++i) {
    const FCAHostController& adapter = *adapters[i];
    EXPECT_EQ(adapter.GetAdapterIndex(), cases[i].index) << i;
    EXPECT_EQ(adapter.GetModelId(), cases[i].model) << i;
    if (cases[i].record != nullptr) {
      EXPECT_EQ(cases[i].record->m_pBoundDevice, &adapter) << i;
    }
    // Indexes below 128 are expected to come from the agent: true for 1, 2 and 3, false for 128
    // and 129.
    EXPECT_EQ(adapter.IsReportedByAgent(), cases[i].index < 128) << i;
  }
  EXPECT_EQ(Record(pci, 2, 1).m_pBoundDevice, nullptr);
  // Empty slots never yield an adapter, whatever the catalogue says.
  EXPECT_EQ(Record(pci, 2, 2).m_pBoundDevice, nullptr);
  EXPECT_EQ(Record(pci, 6, 6).m_pBoundDevice, nullptr);
  EXPECT_EQ(Record(pci, 10, 2).m_sName, "Orvan FC2214 2-Gb Dual Port Fibre Channel Host Bus Adapter");

  // Adapter 1 takes the records that name it, active or not.
  const auto& records = fca.GetAttachments();
  EXPECT_EQ(adapters[0]->GetAttachments(), (std::vector<StorageAttachment*>{records[0], records[1], records[2]}));
  EXPECT_EQ(records[0]->m_pHostBusAdapter, adapters[0].get());
  // This record runs through an array controller, so it has no host bus adapter to point to.
  EXPECT_EQ(records[3]->m_pHostBusAdapter, nullptr);

  // The storage node shows the adapters by slot (not those of model 5),
  // then the boxes by name.
  const std::vector<GenericObject*>& children = l->storage->GetChildren();
  // Three of the five adapters plus two boxes make five children; adapters[1] and adapters[2] are
  // the ones of model 5 left out.
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children[0], adapters[0].get());
  EXPECT_EQ(children[1], adapters[3].get());
  EXPECT_EQ(children[2], adapters[4].get());
  EXPECT_EQ(children[3], fca.GetEnclosures()[0].get());
  EXPECT_EQ(children[4], fca.GetEnclosures()[1].get());

  // A release takes the adapters off their records.
  l->storage->ReleaseConfig();
  // The first element fixes the pair type and the braced ones are converted to it. The record at
  // 0, 3 belongs to a model 5 adapter that the tree doesn't show, and it must be unbound too.
  for (const auto& [bus, device] : {std::pair{10, 1}, {10, 2}, {10, 3}, {0, 3}}) {
    EXPECT_EQ(Record(pci, bus, device).m_pBoundDevice, nullptr) << bus << "." << device;
  }
}

TEST(FcaDiscoveryTest, DrivesMapToTheDiskOfTheirFirstWord) {
  auto l = LoadStorage("fcaedge");
  ASSERT_TRUE(l->loaded);
  const auto& drives = l->storage->Fca().GetLogicalDrives();
  OSPhysicalDisk* three = DiskNamed(*l, "3 F:");
  OSPhysicalDisk* thirty = DiskNamed(*l, "30 G:");
  ASSERT_NE(three, nullptr);
  ASSERT_NE(thirty, nullptr);
  EXPECT_EQ(drives[1]->GetOSPhysicalDisk(), three);
  EXPECT_TRUE(drives[1]->IsPerformanceKnown());
  // The disk names the box's active controller.
  EXPECT_EQ(three->GetController(), l->storage->Fca().GetControllers()[2].get());
  // "30 G:" begins with the same digit as the wanted disk 3. It must stay without a controller,
  // which shows that the number is matched as a whole word and not as a prefix.
  EXPECT_EQ(thirty->GetController(), nullptr);
  EXPECT_EQ(drives[2]->GetOSPhysicalDisk(), nullptr);
  EXPECT_FALSE(drives[2]->IsPerformanceKnown());
  // The unassigned drive has no disk, so the overall answer must be false even though another
  // drive is mapped.
  EXPECT_FALSE(l->storage->Fca().AllLogicalDrivesMapped());
}

TEST(FcaDiscoveryTest, EmptyTablesAndAFailedRead) {
  auto none = LoadStorage("fcanone", 2, false);
  ASSERT_TRUE(none->loaded);
  const FCAStorageSubsystem& empty = none->storage->Fca();
  EXPECT_TRUE(empty.GetEnclosures().empty());
  EXPECT_TRUE(empty.GetAttachments().empty());
  EXPECT_TRUE(empty.GetLogicalDrives().empty());
  EXPECT_TRUE(empty.GetControllers().empty());
  // With no drives at all the answer is true: nothing is left unmapped.
  EXPECT_TRUE(empty.AllLogicalDrivesMapped());

  // The third drive row lacks its disk column: the whole load fails.
  auto bad = LoadStorage("fcabaddrive", 2, false);
  EXPECT_FALSE(bad->loaded);
  // A second run calls Discover directly on a fresh subsystem, so that its state after the failure
  // can be examined. Although the faulty row is only the third, nothing read before it may remain:
  // all four lists must be empty and the configuration marked invalid.
  FCAStorageSubsystem fca;
  HostAgentVersion agent;
  auto session = OpenSession("fcabaddrive");
  EXPECT_FALSE(fca.Discover(*session, &agent));
  EXPECT_TRUE(fca.IsConfigInvalid());
  EXPECT_TRUE(fca.GetEnclosures().empty());
  EXPECT_TRUE(fca.GetLogicalDrives().empty());
  EXPECT_TRUE(fca.GetControllers().empty());
  EXPECT_TRUE(fca.GetAttachments().empty());
}

TEST(FcaDiscoveryTest, ReChecksAskControllersBeforeAdapters) {
  auto l = LoadStorage("fcaedge");
  ASSERT_TRUE(l->loaded);
  FCAStorageSubsystem& fca = l->storage->Fca();
  // The log is emptied before a re-check so that ReadLog shows just what that call wrote. An
  // unchanged configuration must return false and write nothing.
  ClearLog();
  EXPECT_FALSE(fca.InValidateConfig(*l->session));
  EXPECT_EQ(ReadLog(), "");

  // Adapter and controller are both made to differ from the agent. The controller's message is the
  // one expected, which shows the order of the checks.
  fca.GetAdapters()[0]->SetCntlrStatus(9);
  fca.GetControllers()[1]->SetRole(3);  // the agent says 4
  EXPECT_TRUE(fca.InValidateConfig(*l->session));
  std::string log = ReadLog();
  EXPECT_NE(log.find("FCAStorageSubsystem InValidateConfig(fca cntlr) returning true"), std::string::npos) << log;
  EXPECT_EQ(log.find("FCAHostController"), std::string::npos) << log;

  // Putting the role back leaves the adapter's status as the only difference, so this call gets
  // past the controllers and reports the adapter.
  fca.GetControllers()[1]->SetRole(4);
  ClearLog();
  EXPECT_TRUE(fca.InValidateConfig(*l->session));
  log = ReadLog();
  EXPECT_NE(log.find("FCAStorageSubsystem InValidateConfig(fcahostcontroller) returning true"), std::string::npos)
      << log;
}

// The shared server: box "Rack 4 Storage" with logical drive 1.1 on
// Windows disk 6 (20 reads/s at 0.01 s, 10 writes/s at 0.02 s), reached by
// adapter 5 on its active path (port 1) and its standby path (port 2); the
// adapter found among the PCI records (slot 7) has no records.
TEST(FcaSampleTest, LoadFlowsFromTheDiskToTheAdapter) {
  auto l = LoadStorage("testsrv", 2);
  ASSERT_TRUE(l->loaded);
  FCAStorageSubsystem& fca = l->storage->Fca();
  ASSERT_EQ(fca.GetAdapters().size(), 2u);
  ASSERT_TRUE(l->Sample());
  FCALogicalDrive& drive = *fca.GetLogicalDrives()[0];
  FCAEnclosure& box = *fca.GetEnclosures()[0];
  FCAHostController& adapter = *fca.GetAdapters()[0];
  // The first sample already gives rates. Transfers are 20 + 10 = 30, and the queue is 20 * 0.01 +
  // 10 * 0.02 = 0.4. The adapter reaches the box by two paths but must show 30 and not 60, as the
  // standby path adds no load. Its time per transfer is 0.4 / 30, about 0.0133 s.
  EXPECT_DOUBLE_EQ(drive.GetOSPhysicalDisk()->ReadsPerSec().GetValue(), 20);
  EXPECT_DOUBLE_EQ(box.TransfersPerSec().GetValue(), 30);
  EXPECT_DOUBLE_EQ(box.BytesPerSec().GetValue(), 3072000);
  EXPECT_NEAR(box.EnclosureQueue().GetValue(), 0.4, 1e-12);
  EXPECT_DOUBLE_EQ(adapter.TransfersPerSec().GetValue(), 30);
  EXPECT_DOUBLE_EQ(adapter.BytesPerSec().GetValue(), 3072000);
  EXPECT_NEAR(adapter.SecPerTransfer().GetValue(), 0.4 / 30, 1e-12);
  EXPECT_NEAR(adapter.QueueLength().GetValue(), 0.4, 1e-12);
  // One sample isn't enough for a verdict: the adapter with load is still collecting and the one
  // without records is unknown. Both reach normal status only after the second Sample below.
  EXPECT_EQ(adapter.GetAnalysisMsgId(), FCAHostController::kMsgCollecting);
  EXPECT_EQ(fca.GetAdapters()[1]->GetAnalysisMsgId(), FCAHostController::kMsgUnknown);
  EXPECT_DOUBLE_EQ(fca.SumHostTransfersPerSec(), 30);
  // With the mirrored IDE pair's, the SCSI controller's and the array
  // controller's load.
  EXPECT_DOUBLE_EQ(l->storage->TransfersPerSec().GetValue(), 16.75 + 35 + 90 + 30);
  EXPECT_DOUBLE_EQ(l->storage->BytesPerSec().GetValue(), 479232 + 1024000 + 5898240 + 3072000);

  ASSERT_TRUE(l->Sample());
  EXPECT_EQ(adapter.GetStatus(), kStatusNormal);
  EXPECT_EQ(adapter.GetAnalysisMsgId(), FCAHostController::kMsgNormal);
  EXPECT_EQ(fca.GetAdapters()[1]->GetStatus(), kStatusNormal);
  EXPECT_EQ(box.GetAnalysisMsgId(), FCAEnclosure::kMsgNotRated);
  EXPECT_EQ(l->storage->GetAnalysisMsgId(), StorageSubsystem::kMsgNormal);
  EXPECT_EQ(l->storage->GetConfigIssues(), 0);
  EXPECT_FALSE(fca.InValidateConfig(*l->session));

  // Keys by the nodes' places among the storage node's children.
  const std::string tree = l->TreeText();
  const std::vector<GenericObject*>& children = l->storage->GetChildren();
  // Turns a node into its index among the children, as text. A node that isn't there gives the
  // child count, a key that then matches no line of the tree.
  const auto place = [&children](const GenericObject* node) {
    return std::to_string(std::find(children.begin(), children.end(), node) - children.begin());
  };
  const std::string boxKey = "Storage-FCSB-" + place(&box);
  // The box's own key serves as the parent key of its drive, so the last record also proves that
  // the drive hangs under the box.
  for (const std::string& line :
       {FormatTreeRecord("Storage", 4, "Storage-HBA-" + place(&adapter), adapter.GetTreeLabel(),
                         adapter.GetStatusKey()),
        FormatTreeRecord("Storage", 4, boxKey, "Rack 4 Storage (FC2000)", "-1, FIBREARRAY"),
        FormatTreeRecord(boxKey, 4, boxKey + "-LD-0", drive.GetTreeLabel(), "-1, LogicalDrive")}) {
    EXPECT_NE(tree.find(line), std::string::npos) << line << "\n" << tree;
  }
}

// Cuts out the word after "INSERT INTO ", which is 12 characters long. In "INSERT INTO FC_HBA_Cfg
// (..." the next space is at 22, so 10 characters from 12 on give "FC_HBA_Cfg". Each statement
// must start with that prefix.
std::vector<std::string> Tables(const std::vector<std::string>& statements) {
  std::vector<std::string> tables;
  for (const std::string& statement : statements) {
    const size_t from = std::string("INSERT INTO ").size();
    tables.push_back(statement.substr(from, statement.find(' ', from) - from));
  }
  return tables;
}

// Empties the six fibre channel tables before each test. The tests insert rows and then query them
// without filtering by server or time, so rows left by an earlier run would change the results.
class FcaRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* table : {"FC_Enclosure_Cfg", "FC_HBA_Cfg", "FC_Logical_Drive_Cfg", "FC_Enclosure_Metrics",
                              "FC_HBA_Metrics", "FC_Logical_Drive_Metrics"}) {
      Execute(std::string("DELETE FROM ") + table);
    }
  }
};

TEST_F(FcaRowsTest, RowsOfEveryTableInTheirOrder) {
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  l->storage->NumberNodes(1);
  ASSERT_TRUE(l->Sample());
  FCAStorageSubsystem& fca = l->storage->Fca();
  std::vector<std::string> config;
  // The server name holds a quote on purpose; the statements must carry it doubled, as
  // 'KZR''TEST', or the string would end early.
  fca.BuildConfigSQL("KZR'TEST", "2024-01-02 03:04:05", config);
  EXPECT_EQ(Tables(config),
            (std::vector<std::string>{"FC_Enclosure_Cfg", "FC_HBA_Cfg", "FC_HBA_Cfg", "FC_Logical_Drive_Cfg"}));
  EXPECT_EQ(config[0], "INSERT INTO FC_Enclosure_Cfg (Server_Id,Cfg_Time,Storage_Id,Model_Id,Serial_Number,"
                       "Name,Model_Name) VALUES ('KZR''TEST','2024-01-02 03:04:05',1,3,'SN-FC-0001',"
                       "'Rack 4 Storage','Orvan StorBox FC2000 Fibre Channel Array')");
  EXPECT_EQ(config[3], "INSERT INTO FC_Logical_Drive_Cfg (Server_Id,Cfg_Time,Storage_Id,Logical_Drive_Id,"
                       "OS_Physical_Disk,RAID_Level,MB) VALUES ('KZR''TEST','2024-01-02 03:04:05',1,1,6," +
                           IntToString(fca.GetLogicalDrives()[0]->GetRaidLevel().GetLevel()) + ",69452)");
  std::vector<std::string> metrics;
  fca.BuildMetricsSQL("KZR'TEST", "2024-01-02 03:04:05", "2024-01-02 03:05:05", metrics);
  // The order differs from the configuration rows: here the logical drives come before the
  // adapters.
  EXPECT_EQ(Tables(metrics), (std::vector<std::string>{"FC_Enclosure_Metrics", "FC_Logical_Drive_Metrics",
                                                       "FC_HBA_Metrics", "FC_HBA_Metrics"}));
  const FCAHostController& adapter = *fca.GetAdapters()[0];
  // The row ends with the sampled load in fixed formats: 30 transfers as 30.00, 0.4 / 30 rounded
  // to 0.0133, and the queue as 0.4000.
  EXPECT_NE(metrics[2].find(",5,'2024-01-02 03:04:05'," + IntToString(adapter.GetNodeSeq()) +
                            ",0,0,5100,0,30.00,3072000,0.0133,0.4000)"),
            std::string::npos)
      << metrics[2];
  // Running the statements checks them against the real table columns and also supplies the rows
  // that the queries below read.
  for (const auto* list : {&config, &metrics}) {
    for (const std::string& statement : *list) ASSERT_NO_THROW(Execute(statement)) << statement;
  }
  EXPECT_EQ(Column("SELECT Cntlr_Id FROM FC_HBA_Cfg ORDER BY Cntlr_Id"), (std::vector<std::string>{"5", "128"}));
  EXPECT_EQ(Column("SELECT COUNT(*) FROM FC_Logical_Drive_Metrics WHERE Reads_Per_Sec = 20 AND "
                   "Queue_Length = 0.4"),
            std::vector<std::string>{"1"});
}

TEST_F(FcaRowsTest, HiddenAdaptersGetNoRowsAndQuotesAreDoubled) {
  auto l = LoadStorage("fcaedge");
  ASSERT_TRUE(l->loaded);
  ASSERT_TRUE(l->Sample());
  FCAStorageSubsystem& fca = l->storage->Fca();
  std::vector<std::string> config;
  std::vector<std::string> metrics;
  fca.BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", config);
  fca.BuildMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05", metrics);
  // Two boxes, adapters 1, 128 and 129 (not the two of model 5), four drives.
  EXPECT_EQ(config.size(), 2u + 3u + 4u);
  // The counts fix the positions used below. Configuration rows are boxes 0-1, adapters 2-4,
  // drives 5-8; metrics rows are boxes 0-1, drives 2-5, adapters 6-8. So config[7] and metrics[4]
  // are both the third drive, the unassigned one.
  EXPECT_EQ(metrics.size(), 2u + 4u + 3u);
  EXPECT_NE(config[1].find("'O''Hara Box'"), std::string::npos) << config[1];
  // The drive without a Windows disk writes disk -1 and zero counters.
  EXPECT_NE(config[7].find(",2,2,-1,"), std::string::npos) << config[7];
  EXPECT_NE(metrics[4].find(",0,0,0,0,0,0,0)"), std::string::npos) << metrics[4];
  for (const auto* list : {&config, &metrics}) {
    for (const std::string& statement : *list) ASSERT_NO_THROW(Execute(statement)) << statement;
  }
  // Reading the name back gives a single quote again: the doubling exists only in the statement
  // text, not in the stored value.
  EXPECT_EQ(Column("SELECT Name FROM FC_Enclosure_Cfg WHERE Storage_Id = 2"), std::vector<std::string>{"O'Hara Box"});
}

}  // namespace
}  // namespace fcatest
