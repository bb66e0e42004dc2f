/*
 * Checks how the ATA/IDE nodes turn Windows disk counters into rates, ratings and database rows.
 * The tests on a loaded storage take their data from a simulated agent: a sample gives the logical
 * drive its rates, the member disks get their shares of them, and the controller and storage
 * totals are summed from there. Histories are two samples long here, so a first Sample() leaves
 * the nodes collecting and a second one rates them. The spread and rating tests need no agent and
 * set their inputs by hand. The row tests build INSERT statements from the same tree and run them
 * against the shared database, whose tables their fixture empties first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/ata/ATASubsystem.h"
#include "analyser/storage/tests/ata/AtaTestEnv.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

namespace atatest {
namespace {

// The shared server's Windows disk 0: 12.5 reads/s at 0.008 s, 4.25 writes/s
// at 0.012 s, 409600 and 69632 bytes/s, queue 0.151.
TEST(AtaSampleTest, MirroredPairTakesItsSharesAndTheControllerSumsTheArray) {
  // The default history length of 2 applies, which is why one Sample() below is followed by
  // collecting messages and the next by ratings.
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  ASSERT_TRUE(l->Sample());
  ATASubsystem& ata = l->storage->Ata();
  IDECntlr& controller = *ata.GetIdeControllers()[0];
  const AtaLogicalDrive& array = *ata.GetLogicalDrives()[0];
  const AtaDisk& disk = *ata.GetDisks()[0];

  EXPECT_DOUBLE_EQ(array.m_ReadsPerSec.GetValue(), 12.5);
  // Reads and writes together: 12.5 + 4.25 = 16.75.
  EXPECT_DOUBLE_EQ(array.m_dTransfersPerSec, 16.75);
  // RAID 1: half the reads, all the writes on each member.
  EXPECT_DOUBLE_EQ(disk.m_ReadsPerSec.GetValue(), 6.25);
  EXPECT_DOUBLE_EQ(disk.m_WritesPerSec.GetValue(), 4.25);
  // Bytes follow the same split as the operations: 409600 / 2 read, but the full 69632 written,
  // since both members store every write.
  EXPECT_DOUBLE_EQ(disk.m_ReadBytesPerSec.GetValue(), 204800);
  EXPECT_DOUBLE_EQ(disk.m_WriteBytesPerSec.GetValue(), 69632);
  // A member's queue is worked out from its own share, writes times their seconds plus reads times
  // theirs: 0.051 + 0.05 = 0.101. It is therefore lower than the array's 0.151, and the two
  // members' queues do not add up to that figure.
  EXPECT_NEAR(disk.m_QueueLength.GetValue(), 4.25 * 0.012 + 6.25 * 0.008, 1e-12);

  // The controller counts the array, not its disks.
  EXPECT_DOUBLE_EQ(controller.TransfersPerSec().GetValue(), 16.75);
  // Read and write bytes of the array: 409600 + 69632 = 479232. Summing the two disks instead
  // would count the mirrored writes twice.
  EXPECT_DOUBLE_EQ(controller.BytesPerSec().GetValue(), 479232);
  // The mean time weighted by operations: (12.5 * 0.008 + 4.25 * 0.012) / 16.75, which is the
  // queue over the transfers.
  EXPECT_NEAR(controller.SecPerTransfer().GetValue(), 0.151 / 16.75, 1e-12);
  EXPECT_NEAR(controller.QueueLength().GetValue(), 0.151, 1e-12);
  // The storage totals, with the shared server's SCSI controller (35
  // transfers/s, 1024000 bytes/s), the array controller's Windows disks
  // 1 and 2 (90 transfers/s, 5898240 bytes/s) and the Fibre Channel
  // adapter's 30 transfers/s of 3072000 bytes/s.
  EXPECT_DOUBLE_EQ(l->storage->TransfersPerSec().GetValue(), 16.75 + 35 + 90 + 30);
  EXPECT_DOUBLE_EQ(l->storage->BytesPerSec().GetValue(), 479232 + 1024000 + 5898240 + 3072000);

  // While the histories fill, then rated from the children.
  EXPECT_EQ(controller.GetAnalysisMsgId(), IDECntlr::kMsgCollecting);
  EXPECT_EQ(disk.GetAnalysisMsgId(), AtaDisk::kMsgCollecting);
  EXPECT_EQ(array.GetAnalysisMsgId(), AtaLogicalDrive::kMsgKnown);
  EXPECT_EQ(l->storage->GetAnalysisMsgId(), StorageSubsystem::kMsgCollecting);
  // The second sample fills the histories of two, so the disks, the channel and the controller can
  // now be rated.
  ASSERT_TRUE(l->Sample());
  EXPECT_EQ(controller.GetStatus(), kStatusNormal);
  EXPECT_EQ(controller.GetAnalysisMsgId(), IDECntlr::kMsgNormal);
  EXPECT_EQ(disk.GetAnalysisMsgId(), AtaDisk::kMsgNormal);
  EXPECT_EQ(controller.GetChannels()[0]->GetAnalysisMsgId(), IDEChannel::kMsgNormal);
  // The logical drive gets no rating of its own even with a full history; the disks, the channels
  // and the controller carry the ratings.
  EXPECT_EQ(array.GetStatus(), kStatusNotAnalysed);
  EXPECT_EQ(l->storage->GetAnalysisMsgId(), StorageSubsystem::kMsgNormal);
  EXPECT_TRUE(l->storage->IsPerformanceKnown());
}

// Covers drives that cannot be tied to a Windows disk: they add nothing to the totals, and the
// messages say so both while collecting and afterwards.
TEST(AtaSampleTest, UnmappedDrivesStayUnknownAndCountNothing) {
  auto l = LoadStorage("testsrv2");
  ASSERT_TRUE(l->loaded);
  ASSERT_TRUE(l->Sample());
  ATASubsystem& ata = l->storage->Ata();
  IDECntlr& controller = *ata.GetIdeControllers()[0];
  EXPECT_EQ(ata.GetLogicalDrives()[0]->GetAnalysisMsgId(), AtaLogicalDrive::kMsgNoWindowsDisk);
  EXPECT_EQ(ata.GetDisks()[0]->GetAnalysisMsgId(), AtaDisk::kMsgNotMapped);
  EXPECT_EQ(controller.GetAnalysisMsgId(), IDECntlr::kMsgCollectingUnknown);
  // Zero here means that nothing was counted, not that the drives were idle; the message id is
  // what tells the two apart.
  EXPECT_EQ(controller.TransfersPerSec().GetValue(), 0.0);
  EXPECT_EQ(l->storage->GetAnalysisMsgId(), StorageSubsystem::kMsgCollectingBothUnknown);
  ASSERT_TRUE(l->Sample());
  EXPECT_EQ(controller.GetAnalysisMsgId(), IDECntlr::kMsgUnknown);
  // The storage is still rated normal although part of it is unknown, so callers have to ask
  // IsPerformanceKnown() as well as the status.
  EXPECT_EQ(l->storage->GetStatus(), kStatusNormal);
  EXPECT_FALSE(l->storage->IsPerformanceKnown());
}

// Spread() divides an array's load among its members by RAID level and average transfer size. On
// stripes, a transfer within one stripe lands on one member, while a larger one keeps several
// busy, so the operations per member rise while the bytes are still divided evenly.
TEST(AtaSpreadTest, SharesPerMemberByRaidLevel) {
  // `unknown` is left without a code on purpose, to see which rule a level that was never set
  // falls under.
  RaidLevel raid0, raid1, raid01, unknown;
  raid0.SetFromCode(2);
  raid1.SetFromCode(3);
  raid01.SetFromCode(4);
  struct Case {
    const char* what;
    const RaidLevel* level;
    int32_t members;
    // Reads/s, read bytes/s and seconds per read, then the same three for writes, in the order in
    // which Spread() takes them.
    double r, rb, sr, w, wb, sw;
    AtaShares expected;
  };
  // Expected values stand in the order reads, writes, read bytes, write bytes, seconds per read,
  // seconds per write, queue. Example with two striped members: 983040 / 10 = 98304 bytes a read
  // is one and a half stripes of 65536, so both members serve all 10 reads and each moves 491520
  // bytes. At 4096 bytes a read, 100 reads split into 50 and 50. Four striped and mirrored members
  // write everything twice: 40 small writes give 40 * 2 / 4 = 20 each. Almost no load (0.005/s) or
  // no members gives all zeros, the latter without a division by zero.
  const Case cases[] = {
      {"mirror",
       &raid1,
       2,
       100,
       409600,
       0.01,
       40,
       163840,
       0.02,
       {50, 40, 204800, 163840, 0.01, 0.02, 40 * 0.02 + 50 * 0.01}},
      {"striped, small reads", &raid0, 2, 100, 409600, 0.01, 0, 0, 0, {50, 0, 204800, 0, 0.01, 0, 0.5}},
      {"striped, reads of one and a half stripes",
       &raid0,
       2,
       10,
       983040,
       0.01,
       0,
       0,
       0,
       {10, 0, 491520, 0, 0.01, 0, 0.1}},
      {"striped, reads beyond the row", &raid0, 2, 10, 1400000, 0.01, 0, 0, 0, {10, 0, 700000, 0, 0.01, 0, 0.1}},
      {"unknown level spreads as striped", &unknown, 4, 40, 40960, 0.01, 0, 0, 0, {10, 0, 10240, 0, 0.01, 0, 0.1}},
      {"striped and mirrored, small writes", &raid01, 4, 0, 0, 0, 40, 163840, 0.01, {0, 20, 0, 81920, 0, 0.01, 0.2}},
      {"striped and mirrored, reads of half a row",
       &raid01,
       4,
       10,
       1310720,
       0.01,
       0,
       0,
       0,
       {5, 0, 327680, 0, 0.01, 0, 0.05}},
      {"striped and mirrored, reads beyond half a row",
       &raid01,
       4,
       10,
       1400000,
       0.01,
       0,
       0,
       0,
       {5, 0, 350000, 0, 0.01, 0, 0.05}},
      {"striped and mirrored, writes of one and a half stripes",
       &raid01,
       4,
       0,
       0,
       0,
       10,
       983040,
       0.01,
       {0, 10, 0, 491520, 0, 0.01, 0.1}},
      {"one member carries everything",
       &raid0,
       1,
       20,
       81920,
       0.004,
       10,
       40960,
       0.01,
       {20, 10, 81920, 40960, 0.004, 0.01, 0.18}},
      {"idle", &raid1, 2, 0.005, 100, 0.01, 0.005, 100, 0.01, {}},
      {"no members", &raid0, 0, 100, 409600, 0.01, 40, 163840, 0.02, {}},
  };
  for (const Case& c : cases) {
    // The 64 is the stripe size in KB, 65536 bytes; the sizes in the case names are relative to
    // it.
    const AtaShares s = AtaLogicalDrive::Spread(*c.level, c.members, 64, c.r, c.rb, c.sr, c.w, c.wb, c.sw);
    EXPECT_NEAR(s.reads, c.expected.reads, 1e-9) << c.what;
    EXPECT_NEAR(s.writes, c.expected.writes, 1e-9) << c.what;
    EXPECT_NEAR(s.readBytes, c.expected.readBytes, 1e-9) << c.what;
    EXPECT_NEAR(s.writeBytes, c.expected.writeBytes, 1e-9) << c.what;
    EXPECT_NEAR(s.secPerRead, c.expected.secPerRead, 1e-12) << c.what;
    EXPECT_NEAR(s.secPerWrite, c.expected.secPerWrite, 1e-12) << c.what;
    EXPECT_NEAR(s.queue, c.expected.queue, 1e-12) << c.what;
  }
}

// The limits belong to the lower level: an average of exactly 2 is still level 1 and exactly 4
// still level 2, while 2.01 and 4.01 move up. Disks and channels share the limits and differ in
// their message numbers.
TEST(AtaRatingTest, QueueThresholdsOfDisksAndChannels) {
  struct Case {
    double average;
    int32_t level;
    int32_t diskMessage;
    int32_t channelMessage;
  };
  const Case cases[] = {
      {0, 1, 7210, 7310}, {2, 1, 7210, 7310}, {2.01, 2, 7220, 7320}, {4, 2, 7220, 7320}, {4.01, 3, 7230, 7330}};
  for (const Case& c : cases) {
    AtaDisk disk;
    // Two equal samples fill a history of two, so the average is exactly the value of the case and
    // the node is past collecting.
    disk.SetHistoryLength(2);
    // Set by hand because no Windows disk is mapped here; without it the node would report unknown
    // performance, not a level.
    disk.SetPerformanceKnown(true);
    IDEChannel channel;
    channel.SetHistoryLength(2);
    channel.SetPerformanceKnown(true);
    for (int i = 0; i < 2; ++i) {
      disk.m_QueueLength.AddSample(c.average);
      channel.m_ChannelQueue.AddSample(c.average);
    }
    disk.AnalyzePerformance();
    channel.AnalyzePerformance();
    EXPECT_EQ(disk.GetStatus(), c.level) << c.average;
    EXPECT_EQ(disk.GetAnalysisMsgId(), c.diskMessage) << c.average;
    EXPECT_EQ(channel.GetStatus(), c.level) << c.average;
    EXPECT_EQ(channel.GetAnalysisMsgId(), c.channelMessage) << c.average;
  }
  // A spare gets its own message even with an empty history, so the spare check does not wait for
  // samples; its status remains not analysed.
  AtaDisk spare;
  spare.m_iSpareIndicator = 2;
  spare.SetHistoryLength(2);
  spare.SetPerformanceKnown(true);
  spare.AnalyzePerformance();
  EXPECT_EQ(spare.GetAnalysisMsgId(), AtaDisk::kMsgSpare);
  EXPECT_EQ(spare.GetStatus(), kStatusNotAnalysed);  // not enough samples yet
  // Channel 3 is labelled secondary, and a number such as 0 falls back to the primary label.
  IDEChannel secondary;
  secondary.m_iChannelNumber = 3;
  IDEChannel other;
  other.m_iChannelNumber = 0;
  EXPECT_EQ(secondary.GetTreeLabel(), "<!=ACNT_Secondary_Channel=KZRMSG>Secondary Channel<!/ACNT_Secondary_Channel>");
  EXPECT_EQ(other.GetTreeLabel(), "<!=ACNT_Primary_Channel=KZRMSG>Primary Channel<!/ACNT_Primary_Channel>");
}

class AtaRowsTest : public ::testing::Test {
 protected:
  // The tests share one database and count rows, so rows left by an earlier test would spoil the
  // counts.
  void SetUp() override {
    for (const char* table :
         {"IDE_Controller_Cfg", "Ide_Channel_Cfg", "ATA_Array_Cfg", "ATA_Disk_Cfg", "IDE_Controller_Metrics",
          "IDE_Channel_Metrics", "ATA_Array_Metrics", "ATA_Disk_Metrics"}) {
      Execute(std::string("DELETE FROM ") + table);
    }
  }
};

// Takes the table name from each statement, the text between the INSERT prefix and the next blank.
// For "INSERT INTO ATA_Disk_Cfg (..." the name starts at 12 and the blank is at 24, which gives 12
// characters. A statement must begin with exactly this prefix, as nothing checks it.
std::vector<std::string> Tables(const std::vector<std::string>& statements) {
  std::vector<std::string> tables;
  for (const std::string& statement : statements) {
    const size_t from = std::string("INSERT INTO ").size();
    tables.push_back(statement.substr(from, statement.find(' ', from) - from));
  }
  return tables;
}

TEST_F(AtaRowsTest, RowsOfEveryTableInTheirOrder) {
  auto l = LoadStorage("testsrv");
  ASSERT_TRUE(l->loaded);
  // Numbers the nodes before the metrics are built, because the metrics rows carry GetNodeSeq().
  l->storage->NumberNodes(1);
  ASSERT_TRUE(l->Sample());
  std::vector<std::string> config;
  l->storage->Ata().BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", config);
  // The order is controller, its channels, its arrays, its disks, and the metrics below follow the
  // same order. The indexes into `config` and `metrics` in this test depend on it.
  EXPECT_EQ(Tables(config), (std::vector<std::string>{"IDE_Controller_Cfg", "Ide_Channel_Cfg", "Ide_Channel_Cfg",
                                                      "ATA_Array_Cfg", "ATA_Disk_Cfg", "ATA_Disk_Cfg"}));
  EXPECT_EQ(config[0], "INSERT INTO IDE_Controller_Cfg (Server_Id,Cfg_Time,Cntlr_Id,Model_Name) VALUES "
                       "('KZRTEST0001','2024-01-02 03:04:05',1,'Integrated IDE Controller')");
  EXPECT_EQ(config[5], "INSERT INTO ATA_Disk_Cfg (Server_Id,Cfg_Time,Cntlr_Id,Drive_Id,Channel_Id,Disk_Id,"
                       "Drive_MB,Model_Name) VALUES ('KZRTEST0001','2024-01-02 03:04:05',1,1,3,2,76319,"
                       "'Telvar TD80 ATA Disk')");
  std::vector<std::string> metrics;
  l->storage->Ata().BuildMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05", metrics);
  EXPECT_EQ(Tables(metrics),
            (std::vector<std::string>{"IDE_Controller_Metrics", "IDE_Channel_Metrics", "IDE_Channel_Metrics",
                                      "ATA_Array_Metrics", "ATA_Disk_Metrics", "ATA_Disk_Metrics"}));
  const IDECntlr& controller = *l->storage->Ata().GetIdeControllers()[0];
  // After one sample of two the controller is still collecting: status 0 and message 7000. Seconds
  // per transfer and queue length are written with four decimals, so 0.151 / 16.75 = 0.009015
  // becomes 0.0090.
  EXPECT_NE(metrics[0].find("'2024-01-02 03:04:05'," + IntToString(controller.GetNodeSeq()) +
                            ",0,0,7000,0,16.75,479232,0.0090,0.1510)"),
            std::string::npos)
      << metrics[0];
  // Running the statements proves what comparing text cannot: that the tables, columns and value
  // types exist in the engine under test.
  for (const auto* list : {&config, &metrics}) {
    for (const std::string& statement : *list) ASSERT_NO_THROW(Execute(statement)) << statement;
  }
  EXPECT_EQ(Column("SELECT Channel_Id FROM Ide_Channel_Cfg ORDER BY Channel_Id"), (std::vector<std::string>{"2", "3"}));
  // Both mirror members must show half of the 12.5 reads/s and, after a single sample, the
  // collecting message.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM ATA_Disk_Metrics WHERE Reads_Per_Sec = 6.25 AND "
                   "Disk_Message = 7200"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(Column("SELECT Array_Message FROM ATA_Array_Metrics"), std::vector<std::string>{"7100"});
}

TEST_F(AtaRowsTest, ADiskOutsideEveryControllerStillGetsZeroRows) {
  // Loaded without the PCI subsystem; the agent's disk 2.0 names a controller 2 that has no row of
  // its own.
  auto l = LoadStorage("ataedge", 2, false);
  ASSERT_TRUE(l->loaded);
  ASSERT_TRUE(l->Sample());
  std::vector<std::string> config;
  std::vector<std::string> metrics;
  l->storage->Ata().BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", config);
  l->storage->Ata().BuildMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05", metrics);
  // One controller without channel rows, no array row (one member), two disks.
  EXPECT_EQ(Tables(config), (std::vector<std::string>{"IDE_Controller_Cfg", "ATA_Disk_Cfg", "ATA_Disk_Cfg"}));
  ASSERT_EQ(metrics.size(), 3u);
  // The stray disk's row starts with controller 2 and disk 0, followed by zeros, since no
  // controller passes it a status, a message or any rates.
  EXPECT_NE(metrics[2].find(",2,0,'2024-01-02 03:04:05',0,0,0,0,0,0,0,0,0,0,0,0)"), std::string::npos) << metrics[2];
  for (const auto* list : {&config, &metrics}) {
    for (const std::string& statement : *list) ASSERT_NO_THROW(Execute(statement)) << statement;
  }
  EXPECT_EQ(Column("SELECT COUNT(*) FROM ATA_Disk_Metrics WHERE Cntlr_Id = 2 AND "
                   "Queue_Length = 0 AND Disk_Message = 0"),
            std::vector<std::string>{"1"});
}

// Keeps the message numbers and the two language scripts in step. A new message needs a row in
// both scripts and an entry in `numbers`, or this test fails.
TEST(AtaMessageTest, EveryNumberHasATextInBothLanguages) {
  const int32_t numbers[] = {7000, 7001, 7002, 7010, 7020, 7030, 7100, 7101, 7102, 7200, 7201,
                             7202, 7203, 7210, 7211, 7220, 7230, 7300, 7302, 7310, 7320, 7330};
  // English comes last, so the database is left with the English texts that the test environment
  // loaded at the start.
  for (const char* language : {"ja", "en"}) {
    // Rows of the other language have to go first, or they would hide a text that this script
    // lacks.
    Execute("DELETE FROM Analysis_Message WHERE Message_Id BETWEEN 7000 AND 7999");
    ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn,
                                    kzr::test::SourceDir() + "/data/lang/" + language + "/ata.sql"),
              "")
        << language;
    for (int32_t number : numbers) {
      // Any node would do: the disk merely carries the number to the message lookup.
      AtaDisk node;
      node.SetStatusMessage(0, number);
      const std::string text = node.GetAnalysisMessage();
      EXPECT_EQ(text.find("Status Not Known"), std::string::npos) << language << " " << number;
    }
    // Catches the opposite mistake too, a row in the script that the list above does not name.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Analysis_Message WHERE Message_Id BETWEEN 7000 AND 7999"),
              std::vector<std::string>{std::to_string(std::size(numbers))})
        << language;
  }
}

}  // namespace
}  // namespace atatest
