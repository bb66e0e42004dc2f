/*
 * Runs simulated SNMP agents through the SCSI part of the storage tree: discovery, sampling,
 * rating, re-checking and the SQL rows built from it. LoadStorage yields a loaded tree, Sample
 * adds a reading to its histories, and drive figures add up to bus, controller and storage totals.
 * The row tests build statements from that tree and run them against the database. Drives are
 * addressed by position, so the order of rows in the agents matters. Agents are shared between
 * tests, so the test that writes statuses sets them back to 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/scsi/SCSISubsystem.h"
#include "analyser/storage/tests/scsi/ScsiTestEnv.h"

namespace scsitest {
namespace {

// The shared server's Windows disks: "4 I:" 20 reads/s at 0.005 s, 10
// writes/s at 0.01 s, 819200 and 163840 bytes/s (queue 0.2); "5 J:" 5 reads/s
// at 0.02 s, 40960 bytes/s (queue 0.1).
TEST(ScsiSampleTest, DrivesCopyTheirWindowsDisksAndTheControllerSumsThem) {
  // The default history length of 2 applies here, which is why the messages below change from
  // collecting to normal on the second Sample.
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  ASSERT_TRUE(l->Sample());
  SCSISubsystem& scsi = l->storage->Scsi();
  SCSICntlr& controller = *scsi.GetScsiControllers()[0];
  const SCSIDrive& first = *scsi.GetDrives()[0];
  const SCSIDrive& second = *scsi.GetDrives()[1];

  EXPECT_DOUBLE_EQ(first.GetCounter(SCSIDrive::kReadsPerSec).GetValue(), 20);
  EXPECT_DOUBLE_EQ(first.GetCounter(SCSIDrive::kWritesPerSec).GetValue(), 10);
  EXPECT_DOUBLE_EQ(first.GetCounter(SCSIDrive::kWriteBytesPerSec).GetValue(), 163840);
  EXPECT_DOUBLE_EQ(first.GetCounter(SCSIDrive::kSecPerWrite).GetValue(), 0.01);
  // The queue is rate times time per transfer, 20 x 0.005 + 10 x 0.01 = 0.2. These products are
  // not exact in binary, hence the tolerance.
  EXPECT_NEAR(first.GetCounter(SCSIDrive::kQueueLength).GetValue(), 0.2, 1e-12);
  EXPECT_DOUBLE_EQ(first.GetTransfersPerSec(), 30);
  EXPECT_DOUBLE_EQ(second.GetBytesPerSec(), 40960);

  EXPECT_DOUBLE_EQ(controller.TransfersPerSec().GetValue(), 35);
  // Both drives count: 819200 + 163840 = 983040 for the first, plus 40960 for the second, gives
  // 1024000.
  EXPECT_DOUBLE_EQ(controller.BytesPerSec().GetValue(), 1024000);
  EXPECT_NEAR(controller.QueueLength().GetValue(), 0.3, 1e-12);
  // The controller's time is its queue divided by its transfers, 0.3 / 35 or about 0.0086 s, which
  // weights each drive by its load. A plain average of the drives' times would differ.
  EXPECT_NEAR(controller.SecPerTransfer().GetValue(), 0.3 / 35, 1e-12);
  EXPECT_DOUBLE_EQ(scsi.GetBuses()[0]->BytesPerSec().GetValue(), 983040);
  // Bus 0 carries just the first drive. Its 983040 bytes/s against a bus rate of 160e6 bytes/s is
  // about 0.61, so the result is a percentage and not a fraction.
  EXPECT_NEAR(scsi.GetBuses()[0]->Utilization().GetValue(), 983040 / 160e6 * 100, 1e-9);
  EXPECT_DOUBLE_EQ(scsi.SumTransfersPerSec(), 35);
  // The storage totals take the SCSI controller beside the other families'.
  double transfers = 0;
  double bytes = 0;
  for (KZRController* card : l->storage->GetControllers()) bytes += card->BytesPerSec().GetValue();
  // Each family adds its own sum, and the fibre channel part gives its host transfers. A new
  // family in the storage total must be added here as well.
  transfers = l->storage->Ata().SumTransfersPerSec() + l->storage->Array().SumTransfersPerSec() +
              l->storage->Fca().SumHostTransfersPerSec() + scsi.SumTransfersPerSec();
  EXPECT_DOUBLE_EQ(l->storage->TransfersPerSec().GetValue(), transfers);
  EXPECT_DOUBLE_EQ(l->storage->BytesPerSec().GetValue(), bytes);
  EXPECT_GE(bytes, 1024000);

  // While the histories fill, then rated from the drives and buses.
  EXPECT_EQ(controller.GetAnalysisMsgId(), SCSICntlr::kMsgCollecting);
  EXPECT_EQ(first.GetAnalysisMsgId(), SCSIDrive::kMsgCollecting);
  // The second sample fills the two-entry histories, so ratings replace the collecting messages
  // from here on.
  ASSERT_TRUE(l->Sample());
  EXPECT_EQ(first.GetAnalysisMsgId(), SCSIDrive::kMsgNormal);
  EXPECT_EQ(scsi.GetBuses()[1]->GetAnalysisMsgId(), SCSIBus::kMsgNormal);
  EXPECT_EQ(controller.GetStatus(), kStatusNormal);
  EXPECT_EQ(controller.GetAnalysisMsgId(), SCSICntlr::kMsgNormal);
  EXPECT_EQ(l->storage->GetAnalysisMsgId(), StorageSubsystem::kMsgNormal);
  EXPECT_TRUE(l->storage->IsPerformanceKnown());
}

// Sums leave out drives without a Windows disk, and a drive whose controller row was skipped gets
// neither counters nor a message. Two samples are taken so that a message still at 0 cannot be put
// down to histories that are filling.
TEST(ScsiSampleTest, UnmappedAndOrphanDrivesCountNothing) {
  auto l = LoadStorage("scsiedge", 2, false);
  ASSERT_TRUE(l->loaded);
  ASSERT_TRUE(l->Sample());
  ASSERT_TRUE(l->Sample());
  SCSISubsystem& scsi = l->storage->Scsi();
  SCSICntlr& first = *scsi.GetScsiControllers()[0];
  // "0 C:" (5 reads/s, 20000 bytes/s) and "10 D:" (3 reads/s, 12000 bytes/s).
  EXPECT_DOUBLE_EQ(first.TransfersPerSec().GetValue(), 8);
  // The agent sends four bytes for each unit of its scaled read rate: 5000 x 4 + 3000 x 4 = 32000.
  EXPECT_DOUBLE_EQ(first.BytesPerSec().GetValue(), 32000);
  EXPECT_EQ(scsi.GetDrives()[2]->GetAnalysisMsgId(), SCSIDrive::kMsgNoWindowsDisk);
  // The orphan drive is never computed or analysed.
  EXPECT_EQ(scsi.GetDrives()[4]->GetAnalysisMsgId(), 0);
  EXPECT_EQ(scsi.GetDrives()[4]->GetCounter(SCSIDrive::kReadsPerSec).GetCount(), 0);
  // A controller without buses or drives is normal once its histories fill.
  EXPECT_EQ(scsi.GetScsiControllers()[1]->GetAnalysisMsgId(), SCSICntlr::kMsgNormal);
}

// Shows that InValidateConfig compares the agent's present status with the loaded one, and that a
// reload takes the new value as the one to compare with.
TEST(ScsiCheckTest, StatusChangesOfAdoptedObjectsReloadTheStorage) {
  kzr::test::SnmpSimulator& sim = Simulator();
  // These values keep what was last written to them, so they are set before loading to give a
  // known starting point of 2.
  for (const std::string& oid : {kEdgeControllerStatus, kEdgeDriveStatus, kEdgeLoneDriveStatus}) {
    ASSERT_TRUE(sim.SetInteger("scsiedge", oid, 2));
  }
  auto l = LoadStorage("scsiedge", 2, false);
  ASSERT_TRUE(l->loaded);
  SCSISubsystem& scsi = l->storage->Scsi();
  EXPECT_FALSE(scsi.InValidateConfig(*l->session));
  EXPECT_FALSE(l->storage->InValidateConfig(*l->session));

  // The drive that no controller adopted is never compared.
  ASSERT_TRUE(sim.SetInteger("scsiedge", kEdgeLoneDriveStatus, 3));
  EXPECT_FALSE(scsi.InValidateConfig(*l->session));

  struct Case {
    const char* what;
    std::string oid;
  };
  // Each status goes to 4 and back to 2. The second check must be false again, which shows that a
  // detected change is not remembered by the SCSI subsystem and that the check leaves the loaded
  // status alone.
  const Case cases[] = {{"controller status", kEdgeControllerStatus}, {"drive status", kEdgeDriveStatus}};
  for (const Case& c : cases) {
    ASSERT_TRUE(sim.SetInteger("scsiedge", c.oid, 4));
    EXPECT_TRUE(scsi.InValidateConfig(*l->session)) << c.what;
    EXPECT_EQ(scsi.GetScsiControllers().size(), 2u) << c.what;  // nothing reloaded yet
    ASSERT_TRUE(sim.SetInteger("scsiedge", c.oid, 2));
    EXPECT_FALSE(scsi.InValidateConfig(*l->session)) << c.what;
  }

  // Through the storage root: the change invalidates the whole branch, and
  // the next load reads the agent afresh.
  ASSERT_TRUE(sim.SetInteger("scsiedge", kEdgeDriveStatus, 3));
  EXPECT_TRUE(l->storage->InValidateConfig(*l->session));
  EXPECT_TRUE(l->storage->IsConfigInvalid());
  // Discover runs on the same storage object, and the scsi reference taken before it is used again
  // afterwards, so the subsystem must outlive a reload.
  ASSERT_TRUE(l->storage->Discover(*l->session, &l->agent));
  EXPECT_TRUE(scsi.GetDrives()[0]->IsFailed());
  EXPECT_FALSE(scsi.GetDrives()[0]->IsPerformanceKnown());
  // The reload stored status 3 for the drive, so agent and tree agree again although the value is
  // not back at 2.
  EXPECT_FALSE(scsi.InValidateConfig(*l->session));
  for (const std::string& oid : {kEdgeControllerStatus, kEdgeDriveStatus, kEdgeLoneDriveStatus}) {
    ASSERT_TRUE(sim.SetInteger("scsiedge", oid, 2));
  }
}

// Empties the six SCSI tables before each test, because most queries below name no server and
// would otherwise count rows left by an earlier test.
class ScsiRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* table : {"SCSI_Adapter_Cfg", "SCSI_Bus_Cfg", "SCSI_Drive_Cfg", "SCSI_Adapter_Metrics",
                              "SCSI_Bus_Metrics", "SCSI_Drive_Metrics"}) {
      Execute(std::string("DELETE FROM ") + table);
    }
  }
};

// Takes the table name from each statement as the text between "INSERT INTO " and the first
// parenthesis, so "INSERT INTO SCSI_Bus_Cfg( ..." gives SCSI_Bus_Cfg. The statements must begin
// with exactly that prefix.
std::vector<std::string> Tables(const std::vector<std::string>& statements) {
  std::vector<std::string> tables;
  for (const std::string& statement : statements) {
    const size_t from = std::string("INSERT INTO ").size();
    tables.push_back(statement.substr(from, statement.find('(', from) - from));
  }
  return tables;
}

// The count must not be negative: the cast would turn it into a huge length.
std::string Tabs(int n) { return std::string(static_cast<size_t>(n), '\t'); }

TEST_F(ScsiRowsTest, RowsOfTheSixTablesInTheirOrder) {
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  // Numbering gives the nodes the sequence numbers that the metrics rows carry after the start
  // time.
  l->storage->NumberNodes(1);
  ASSERT_TRUE(l->Sample());
  SCSISubsystem& scsi = l->storage->Scsi();
  std::vector<std::string> config;
  // The quote in the server name checks escaping: it must appear doubled in the statement and
  // single once stored.
  scsi.BuildConfigSQL("KZR'TEST", "2024-01-02 03:04:05", config);
  EXPECT_EQ(Tables(config), (std::vector<std::string>{"SCSI_Adapter_Cfg", "SCSI_Bus_Cfg", "SCSI_Bus_Cfg",
                                                      "SCSI_Drive_Cfg", "SCSI_Drive_Cfg"}));
  EXPECT_EQ(config[0], "INSERT INTO SCSI_Adapter_Cfg( " + Tabs(6) + "Server_Id, " + Tabs(6) + "Cfg_Time, " + Tabs(6) +
                           "Cntlr_Id, " + Tabs(6) + "PCI_Slot, " + Tabs(6) + "Model_Id, " + Tabs(6) + "Model_Name) " +
                           Tabs(5) +
                           "Values('KZR''TEST','2024-01-02 03:04:05',2,0,17,"
                           "'Embedded Dual Channel SCSI Controller')");
  // The four numbers are controller 2, bus 1, SCSI id 3 and drive id 7.
  EXPECT_NE(config[4].find("Values('KZR''TEST','2024-01-02 03:04:05',2,1,3,7,"), std::string::npos) << config[4];

  std::vector<std::string> metrics;
  scsi.BuildMetricsSQL("KZR'TEST", "2024-01-02 03:04:05", "2024-01-02 03:05:05", metrics);
  EXPECT_EQ(Tables(metrics), (std::vector<std::string>{"SCSI_Adapter_Metrics", "SCSI_Bus_Metrics", "SCSI_Bus_Metrics",
                                                       "SCSI_Drive_Metrics", "SCSI_Drive_Metrics"}));
  const SCSICntlr& controller = *scsi.GetScsiControllers()[0];
  // The end time is part of the leading values and the start time follows the controller id. Rates
  // are rounded on output: 0.3 / 35 is written as 0.0086.
  EXPECT_NE(metrics[0].find(Tabs(5) +
                            "Values('KZR''TEST','2024-01-02 03:05:05',2,"
                            "'2024-01-02 03:04:05'," +
                            IntToString(controller.GetNodeSeq()) + ",0,0,4200,0,35.00,1024000,0.0086,0.3000)"),
            std::string::npos)
      << metrics[0];
  // The drive's metrics row carries the drive id (7), not its SCSI id (3).
  EXPECT_NE(metrics[4].find("Values('KZR''TEST','2024-01-02 03:05:05',2,1,7,"), std::string::npos) << metrics[4];

  // Running the text proves that the tables accept it, which the string comparisons alone cannot
  // show.
  for (const auto* list : {&config, &metrics}) {
    for (const std::string& statement : *list) ASSERT_NO_THROW(Execute(statement)) << statement;
  }
  EXPECT_EQ(Column("SELECT SCSI_Bus FROM SCSI_Bus_Cfg ORDER BY SCSI_Bus"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(Column("SELECT Model_Id FROM SCSI_Bus_Cfg WHERE SCSI_Bus = 1"),
            std::vector<std::string>{"<!=KABT_Non_Plug=KZRMSG>Non-pluggable<!/KABT_Non_Plug>"});
  EXPECT_EQ(Column("SELECT SCSI_Id FROM SCSI_Drive_Cfg WHERE Drive_Id = 7"), std::vector<std::string>{"3"});
  EXPECT_EQ(Column("SELECT RPM FROM SCSI_Drive_Cfg ORDER BY Drive_Id"), (std::vector<std::string>{"10000", "10000"}));
  // Message 4500 is the collecting one, since a single sample was taken.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM SCSI_Drive_Metrics WHERE Reads_Per_Sec = 20 AND "
                   "Drive_Message = 4500 AND Server_Id = 'KZR''TEST'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(Column("SELECT Bytes_Per_Sec FROM SCSI_Adapter_Metrics"), std::vector<std::string>{"1024000"});
}

TEST_F(ScsiRowsTest, UnidentifiedAndOrphanObjectsStillGetRows) {
  auto l = LoadStorage("scsiedge", 2, false);
  ASSERT_TRUE(l->loaded);
  ASSERT_TRUE(l->Sample());
  SCSISubsystem& scsi = l->storage->Scsi();
  std::vector<std::string> config;
  std::vector<std::string> metrics;
  scsi.BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", config);
  scsi.BuildMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05", metrics);
  // Controllers 1 and 3, buses 0 and 9 of controller 1, and five drives including the orphan. The
  // dropped and skipped controller rows and the enclosure add nothing to these counts.
  ASSERT_EQ(config.size(), 2u + 2u + 5u);
  ASSERT_EQ(metrics.size(), 2u + 2u + 5u);
  // The orphan drive: never numbered or rated, nothing computed.
  EXPECT_NE(metrics.back().find("Values('KZRTEST0001','2024-01-02 03:05:05',2,0,1,"
                                "'2024-01-02 03:04:05',0,0,0,0,0,0,0,0,0,0,0,0)"),
            std::string::npos)
      << metrics.back();
  for (const auto* list : {&config, &metrics}) {
    for (const std::string& statement : *list) ASSERT_NO_THROW(Execute(statement)) << statement;
  }
  EXPECT_EQ(Column("SELECT Model_Name FROM SCSI_Adapter_Cfg WHERE Cntlr_Id = 3"),
            std::vector<std::string>{"<!=SCT_Unidentified_SCSI_HBA=KZRMSG>Unidentified SCSI HBA"
                                     "<!/SCT_Unidentified_SCSI_HBA>"});
  EXPECT_EQ(Column("SELECT Model_Id FROM SCSI_Drive_Cfg WHERE Drive_Id = 7"), std::vector<std::string>{"O'Neil 9100"});
  // The orphan's row keeps controller id 2 although no adapter row with that id is written.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM SCSI_Drive_Metrics WHERE Cntlr_Id = 2"), std::vector<std::string>{"1"});
}

// A failed drive that the catalogue does not know, mapped to a Windows disk
// (so its label names the disk): its stored model name is its size and
// protocol, as the look-up made it before the status was read.
TEST_F(ScsiRowsTest, AFailedUnidentifiedDriveIsStoredByItsSizeAndProtocol) {
  auto l = LoadStorage("scsifailed", 2, false);
  ASSERT_TRUE(l->loaded);
  SCSISubsystem& scsi = l->storage->Scsi();
  ASSERT_EQ(scsi.GetScsiControllers().size(), 1u);
  ASSERT_EQ(scsi.GetDrives().size(), 1u);
  const SCSIDrive& drive = *scsi.GetDrives()[0];
  EXPECT_TRUE(drive.IsFailed());
  EXPECT_FALSE(drive.IsIdentified());
  // The agent's "Disk 0" has found the Windows disk "0 C:", so label and model name can differ
  // here.
  ASSERT_NE(drive.GetOSDisk(), nullptr);
  EXPECT_EQ(drive.GetModelName(), "9100 MB Wide Ultra3 SCSI HDD");
  std::vector<std::string> config;
  scsi.BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", config);
  for (const std::string& statement : config) ASSERT_NO_THROW(Execute(statement)) << statement;
  EXPECT_EQ(Column("SELECT Model_Name FROM SCSI_Drive_Cfg"), std::vector<std::string>{"9100 MB Wide Ultra3 SCSI HDD"});
  // The model id stays the agent's own text, while the model name is the composed one.
  EXPECT_EQ(Column("SELECT Model_Id FROM SCSI_Drive_Cfg"), std::vector<std::string>{"ORVAN QX0001"});
}

}  // namespace
}  // namespace scsitest
