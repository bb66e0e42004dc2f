/*
 * Tests the Windows physical disks from discovery through polling to page lines and database rows.
 * Load opens a session, discovers the disks and, if that worked, sets up their metrics; a test
 * then calls CollectMetrics before ComputeMetrics, which derives the queue length from the polled
 * values. Controllers are attached by the tests themselves through SetBackingDrive. SetCounters
 * changes what the "diskset" agent answers, so it has to come before the CollectMetrics call that
 * should see the new numbers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"
#include "analyser/storage/tests/physicaldisk/PhysicalDiskTestEnv.h"

namespace disktest {
namespace {

// The polled OIDs are this prefix, the column, a dot and the disk's index: column 8 of disk 3 ends
// in "8.3".
const std::string kDiskColumn = ".1.3.6.1.4.1.232.19.2.7.2.1.";

// The session is declared first and so destroyed last, after the disks. Tests need it beyond
// discovery, for CollectMetrics and for repeated Discover calls.
struct Loaded {
  std::unique_ptr<SnmpSession> session;
  std::unique_ptr<OSPhysicalDiskSubsystem> disks = std::make_unique<OSPhysicalDiskSubsystem>();
  bool discovered = false;
};

Loaded Load(const std::string& community) {
  Loaded loaded;
  loaded.session = OpenSession(community);
  loaded.discovered = loaded.disks->Discover(*loaded.session, nullptr);
  // A failed discovery can leave some disks behind, and those get no metrics.
  if (loaded.discovered) loaded.disks->SetupMetrics();
  return loaded;
}

TEST(PhysicalDiskDiscoveryTest, SharedServerHasSixDisksBesidesTheTotal) {
  Loaded l = Load("testsrv");
  ASSERT_TRUE(l.discovered);
  EXPECT_FALSE(l.disks->IsConfigInvalid());
  EXPECT_FALSE(l.disks->IsPresent());
  EXPECT_EQ(l.disks->GetObjectName(), "OS Physical Disk System");
  // Disk 0 of the ATA pair, "_Total" (index 1, skipped), the array's logical
  // drives' disks, the SCSI drives' disks and the Fibre Channel drive's.
  ASSERT_EQ(l.disks->GetDiskCount(), 6);
  OSPhysicalDisk* disk = l.disks->GetDisk(0);
  EXPECT_EQ(disk->GetIndex(), 0);
  EXPECT_EQ(disk->GetInstanceName(), "0 C: D:");
  // The Windows disk name is the part of the instance name before the first blank, so the drive
  // letters are dropped.
  EXPECT_EQ(disk->GetWindowsDiskName(), "0");
  // Positions run without gaps while indexes do not: the skipped "_Total" row had index 1, so
  // position 1 holds index 2.
  EXPECT_EQ(l.disks->GetDisk(1)->GetIndex(), 2);
  EXPECT_EQ(l.disks->GetDisk(2)->GetInstanceName(), "2 G:");
  EXPECT_EQ(l.disks->GetDisk(3)->GetIndex(), 4);
  EXPECT_EQ(l.disks->GetDisk(3)->GetInstanceName(), "4 I:");
  EXPECT_EQ(l.disks->GetDisk(4)->GetWindowsDiskName(), "5");
  EXPECT_EQ(l.disks->GetDisk(5)->GetInstanceName(), "6 H:");  // the Fibre Channel drive's
  EXPECT_EQ(l.disks->GetDisk(6), nullptr);
  EXPECT_EQ(l.disks->GetDisk(-1), nullptr);
  // Discovery alone maps nothing; a disk counts as mapped once SetBackingDrive has given it a
  // controller.
  EXPECT_EQ(l.disks->CountMappedDisks(), 0);
  EXPECT_FALSE(l.disks->AllDisksMapped());
  EXPECT_EQ(l.disks->GetChildCount(), 0);

  // A loaded configuration is left alone, and never reported changed.
  EXPECT_FALSE(l.disks->Discover(*l.session, nullptr));
  EXPECT_EQ(l.disks->GetDiskCount(), 6);
  EXPECT_FALSE(l.disks->InValidateConfig(*l.session));
}

// The names "3" and "30" share their first character, so they come out right only if the whole
// first word is taken. A name without a blank, such as "Disk4", is returned unchanged.
TEST(PhysicalDiskDiscoveryTest, TotalRowIsNeverADiskAndNamesAreWholeWords) {
  Loaded l = Load("diskset");
  ASSERT_TRUE(l.discovered);
  ASSERT_EQ(l.disks->GetDiskCount(), 2);
  EXPECT_EQ(l.disks->GetDisk(0)->GetInstanceName(), "3 F:");
  EXPECT_EQ(l.disks->GetDisk(0)->GetWindowsDiskName(), "3");
  EXPECT_EQ(l.disks->GetDisk(1)->GetIndex(), 30);
  EXPECT_EQ(l.disks->GetDisk(1)->GetWindowsDiskName(), "30");
  OSPhysicalDisk blankless(4, "Disk4");
  EXPECT_EQ(blankless.GetWindowsDiskName(), "Disk4");
}

TEST(PhysicalDiskDiscoveryTest, AgentWithoutTheTableHasNoDisks) {
  for (const char* community : {"disknone", "cpunone-unknown"}) {
    // The second community gets no answer at all: the walk ends at once.
    SnmpSession::SetOpenParameters(200, 0);
    Loaded l = Load(community);
    // The open parameters are static and outlive the session, so they are reset before the next
    // loop pass or test opens another one.
    SnmpSession::ResetOpenParameters();
    EXPECT_TRUE(l.discovered) << community;
    EXPECT_EQ(l.disks->GetDiskCount(), 0) << community;
    // With no disks there is none left unmapped, so the answer is true. A caller that wants to
    // know whether any disk is mapped has to look at the count as well.
    EXPECT_TRUE(l.disks->AllDisksMapped()) << community;
    EXPECT_EQ(l.disks->GetMetricCount(), 0) << community;
    std::vector<std::string> statements;
    l.disks->BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", statements);
    EXPECT_TRUE(statements.empty());
  }
}

// The disk read before the bad name stays in the list although the configuration is invalid, so a
// caller must check the result of Discover and not the disk count. ReleaseConfig empties the list,
// but the next Discover meets the same bad name.
TEST(PhysicalDiskDiscoveryTest, UnreadableNameFailsTheDiscoveryAndKeepsEarlierDisks) {
  Loaded l = Load("diskbadname");
  EXPECT_FALSE(l.discovered);
  EXPECT_TRUE(l.disks->IsConfigInvalid());
  ASSERT_EQ(l.disks->GetDiskCount(), 1);  // until the next ReleaseConfig
  EXPECT_EQ(l.disks->GetDisk(0)->GetInstanceName(), "1 C:");
  l.disks->ReleaseConfig();
  EXPECT_EQ(l.disks->GetDiskCount(), 0);
  // Invalid: a new discovery runs (and fails the same way).
  EXPECT_FALSE(l.disks->Discover(*l.session, nullptr));
}

TEST(PhysicalDiskSampleTest, SixPolledMetricsInOrderWithTheirDivisors) {
  // The arguments are reads, writes, read bytes, write bytes, seconds per read and seconds per
  // write. Operations are divided by 1000, so 12500 becomes 12.5; times by 10000, so 80 becomes
  // 0.008; bytes stay as they are.
  SetCounters(12500, 4250, 409600, 69632, 80, 120);
  Loaded l = Load("diskset");
  ASSERT_TRUE(l.discovered);
  // Two disks with six polled metrics each. The queue length is not among them, as it has no OID.
  ASSERT_EQ(l.disks->GetMetricCount(), 12);
  OSPhysicalDisk* disk = l.disks->GetDisk(0);
  // The polling order puts the three read metrics before the three write metrics, so the columns
  // run 8, 10, 12, 9, 11, 13. The rows in the database use another order.
  const std::vector<std::pair<Metric*, std::string>> expected = {
      {&disk->ReadsPerSec(), "8.3"},  {&disk->ReadBytesPerSec(), "10.3"},  {&disk->SecPerRead(), "12.3"},
      {&disk->WritesPerSec(), "9.3"}, {&disk->WriteBytesPerSec(), "11.3"}, {&disk->SecPerWrite(), "13.3"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(l.disks->GetMetric(static_cast<int32_t>(i)), expected[i].first) << i;
    EXPECT_EQ(expected[i].first->GetOid(), kDiskColumn + expected[i].second);
    EXPECT_FALSE(expected[i].first->IsRate());
  }
  // Position 6 is the first metric of the second disk, whose index is 30.
  EXPECT_EQ(l.disks->GetMetric(6)->GetOid(), kDiskColumn + "8.30");
  EXPECT_TRUE(disk->QueueLength().GetOid().empty());  // computed, never polled

  l.disks->SetHistoryLength(3);
  // The history length must reach the queue length too, although that metric is missing from the
  // polled list.
  EXPECT_EQ(disk->QueueLength().GetHistoryLength(), 3);
  EXPECT_EQ(disk->SecPerWrite().GetHistoryLength(), 3);
  ASSERT_TRUE(l.disks->CollectMetrics(*l.session));
  ASSERT_TRUE(l.disks->ComputeMetrics());
  EXPECT_DOUBLE_EQ(disk->ReadsPerSec().GetValue(), 12.5);
  EXPECT_DOUBLE_EQ(disk->WritesPerSec().GetValue(), 4.25);
  EXPECT_DOUBLE_EQ(disk->ReadBytesPerSec().GetValue(), 409600);
  EXPECT_DOUBLE_EQ(disk->WriteBytesPerSec().GetValue(), 69632);
  EXPECT_DOUBLE_EQ(disk->SecPerRead().GetValue(), 0.008);
  EXPECT_DOUBLE_EQ(disk->SecPerWrite().GetValue(), 0.012);
  // 12.5 x 0.008 is 0.1 and 4.25 x 0.012 is 0.051, which makes a queue of 0.151. The tolerance
  // covers floating-point rounding.
  EXPECT_NEAR(disk->QueueLength().GetValue(), 12.5 * 0.008 + 4.25 * 0.012, 1e-12);
  EXPECT_EQ(disk->QueueLength().GetCount(), 1);
  // The analysis reports success but gives no verdict: the status stays at not analysed.
  EXPECT_TRUE(l.disks->AnalyzePerformance());
  EXPECT_EQ(l.disks->GetStatus(), kStatusNotAnalysed);
}

// After one failed poll the subsystem refuses further polls by itself. Only a new discovery gets
// it going again, and Discover agrees to run because the configuration is invalid.
TEST(PhysicalDiskSampleTest, FailedPollMarksTheFamilyInvalidUntilReload) {
  Loaded l = Load("diskpollgap");
  ASSERT_TRUE(l.discovered);
  EXPECT_FALSE(l.disks->CollectMetrics(*l.session));
  EXPECT_TRUE(l.disks->IsConfigInvalid());
  EXPECT_FALSE(l.disks->CollectMetrics(*l.session));  // at once, without asking
  // Being invalid, it may be discovered again.
  EXPECT_TRUE(l.disks->Discover(*l.session, nullptr));
}

TEST(PhysicalDiskQueueTest, QueueLengthFromTheCurrentValues) {
  struct Case {
    double reads, secPerRead, writes, secPerWrite, queue;
  };
  // The queue is reads x seconds per read plus writes x seconds per write. In the first case that
  // is 0.5 x 0.010 + 0.25 x 0.020 = 0.01.
  const Case cases[] = {
      {0.5, 0.010, 0.25, 0.020, 0.01},
      {0, 0.5, 0, 0.5, 0},      // idle: times left over from earlier do not count
      {2, 0.25, 0, 0.75, 0.5},  // reads only
      {0, 0, 4, 0.125, 0.5},    // writes only
      {100, 0, 100, 0, 0},      // busy, but instant
  };
  for (const Case& c : cases) {
    // Samples are added by hand, so the formula is tested without an agent or any divisor.
    OSPhysicalDisk disk(1, "1 C:");
    disk.ReadsPerSec().AddSample(c.reads);
    disk.SecPerRead().AddSample(c.secPerRead);
    disk.WritesPerSec().AddSample(c.writes);
    disk.SecPerWrite().AddSample(c.secPerWrite);
    disk.ComputeQueueLength();
    EXPECT_NEAR(disk.QueueLength().GetValue(), c.queue, 1e-12) << c.reads << " " << c.writes;
  }
}

TEST(PhysicalDiskControllerTest, OnlyControllersThatPresentDisksAreKept) {
  struct Case {
    int32_t type;
    bool kept;
  };
  // Kinds 1, 2, 3, 4 and 6 are accepted. For the others GetController gives null and
  // GetControllerType gives 0, even if a controller was attached before.
  const Case cases[] = {{0, false}, {1, true}, {2, true},  {3, true},  {4, true},
                        {5, false}, {6, true}, {7, false}, {8, false}, {-1, false}};
  for (const Case& c : cases) {
    // The controllers live on the stack and the disk merely points to them, so SetBackingDrive
    // must not take ownership.
    TestController controller(c.type, "Card");
    OSPhysicalDisk disk(2, "2 E:");
    TestController previous(KZRController::kIdeController, "Earlier");
    disk.SetBackingDrive(&previous);
    disk.SetBackingDrive(&controller);  // a refused kind also clears the earlier one
    EXPECT_EQ(disk.GetController(), c.kept ? &controller : nullptr) << c.type;
    EXPECT_EQ(disk.GetControllerType(), c.kept ? c.type : 0) << c.type;
  }
  OSPhysicalDisk disk(2, "2 E:");
  TestController ide(KZRController::kIdeController, "IDE");
  disk.SetBackingDrive(&ide);
  disk.SetBackingDrive(nullptr);
  EXPECT_EQ(disk.GetController(), nullptr);
}

TEST(PhysicalDiskControllerTest, PageLinesWithAndWithoutController) {
  Loaded l = Load("diskset");
  ASSERT_TRUE(l.discovered);
  TestController ide(KZRController::kIdeController, "Integrated IDE Controller");
  l.disks->GetDisk(0)->SetBackingDrive(&ide);
  EXPECT_EQ(l.disks->CountMappedDisks(), 1);
  EXPECT_FALSE(l.disks->AllDisksMapped());

  std::vector<std::string> lines;
  l.disks->AppendDiskListDetails(lines);
  // The mapped disk is named in bold together with its controller, the other one gets the sentence
  // that it could not be mapped. The heading counts both.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"<!=OSDSST_Windows_Physical_Disks=KZRMSG>*Windows Physical Disks ("
                                      "<!/OSDSST_Windows_Physical_Disks>2)",
                                      "<!=OSPDT_Physical_Disk_B=KZRMSG>Physical Disk <b><!/OSPDT_Physical_Disk_B>3 F:"
                                      "<!=OSPDT_Is_Defined_On=KZRMSG></b> is defined on <!/OSPDT_Is_Defined_On>"
                                      "Integrated IDE Controller<!=OSPDT_Period=KZRMSG>.<!/OSPDT_Period>",
                                      "<!=OSPDT_Physical_Disk_Sp=KZRMSG>Physical Disk <!/OSPDT_Physical_Disk_Sp>30 G:"
                                      "<!=OSPDT_Not_Map_Support_Hardware=KZRMSG> could not be mapped to the "
                                      "supporting hardware.<!/OSPDT_Not_Map_Support_Hardware>"}));
  EXPECT_TRUE(l.disks->GetConfigDetails().empty());
  lines.clear();
  // True with no lines added is the expected answer: the summary has nothing to say about these
  // disks.
  EXPECT_TRUE(l.disks->GetConfigSummary(lines));
  EXPECT_TRUE(lines.empty());

  // One controller may back several disks, so attaching it again completes the mapping.
  l.disks->GetDisk(1)->SetBackingDrive(&ide);
  EXPECT_TRUE(l.disks->AllDisksMapped());
}

// Both tables are emptied before each test because the queries count and list rows across the
// whole table.
class PhysicalDiskRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Execute("DELETE FROM OS_Physical_Disk_Cfg");
    Execute("DELETE FROM OS_Physical_Disk_Metrics");
  }
  // The count comes back as text, and a query without rows gives an empty string, so a comparison
  // fails instead of reading past the end. The condition is pasted in as it is; quotes inside its
  // literals must already be doubled.
  static std::string Count(const std::string& table, const std::string& where) {
    const auto rows = Column("SELECT COUNT(*) FROM " + table + " WHERE " + where);
    return rows.empty() ? "" : rows[0];
  }
};

TEST_F(PhysicalDiskRowsTest, ConfigurationRowsCarryTheControllerKind) {
  Loaded l = Load("diskset");
  ASSERT_TRUE(l.discovered);
  TestController array(KZRController::kArrayController, "Array");
  l.disks->GetDisk(0)->SetBackingDrive(&array);
  l.disks->GetDisk(0)->SetControllerId(3);
  TestController adapter(KZRController::kFcHostController, "HBA");
  // The refused adapter leaves the second disk without a controller, so its row stores 0 for both
  // type and id.
  l.disks->GetDisk(1)->SetBackingDrive(&adapter);  // refused: no controller

  // The entry placed first proves that BuildConfigSQL appends and does not clear the list. It is
  // not SQL, which is why the loop below starts at 1.
  std::vector<std::string> statements = {"kept"};
  l.disks->BuildConfigSQL("KZR'TEST", "2024-01-02 03:04:05", statements);
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0], "kept");
  // The last four values are disk 3, controller type 2 for the array, the id 3 set above, and
  // drive id 0, which was not set.
  EXPECT_EQ(statements[1], "INSERT INTO OS_Physical_Disk_Cfg (Server_Id,Cfg_Time,OS_Physical_Disk,Cntlr_Type,"
                           "Cntlr_Id,Cntlr_Drive_Id) VALUES ('KZR''TEST','2024-01-02 03:04:05',3,2,3,0)");
  for (size_t i = 1; i < statements.size(); ++i) ASSERT_NO_THROW(Execute(statements[i]));
  EXPECT_EQ(Column("SELECT Cntlr_Type FROM OS_Physical_Disk_Cfg ORDER BY OS_Physical_Disk"),
            (std::vector<std::string>{"2", "0"}));
  EXPECT_EQ(Column("SELECT Cntlr_Id FROM OS_Physical_Disk_Cfg ORDER BY OS_Physical_Disk"),
            (std::vector<std::string>{"3", "0"}));
  EXPECT_EQ(Count("OS_Physical_Disk_Cfg", "Server_Id = 'KZR''TEST'"), "2");

  // The disks' own statement lists stay empty.
  EXPECT_TRUE(l.disks->GetConfigSQL("KZR'TEST", "2024-01-02 03:04:05").empty());
  EXPECT_TRUE(l.disks->GetMetricsSQL("KZR'TEST", "2024-01-02 03:04:05", "2024-01-02 03:05:05").empty());
}

TEST_F(PhysicalDiskRowsTest, MetricsRowsFormatEachValue) {
  // 1234.6 reads/sec; a queue of 0.001 x 0.05 = 0.00005, below the smallest shown value.
  SetCounters(1234600, 0, 0, 7, 500, 0);
  Loaded l = Load("diskset");
  ASSERT_TRUE(l.discovered);
  ASSERT_TRUE(l.disks->CollectMetrics(*l.session));
  ASSERT_TRUE(l.disks->ComputeMetrics());
  EXPECT_EQ(FormatNumber(l.disks->GetDisk(0)->ReadsPerSec().GetValue()), "1235");
  // New counters are picked up by the next poll without a new discovery: 1 becomes 0.001 reads per
  // second and 500 becomes 0.05 seconds per read.
  SetCounters(1, 0, 0, 7, 500, 0);
  ASSERT_TRUE(l.disks->CollectMetrics(*l.session));
  ASSERT_TRUE(l.disks->ComputeMetrics());
  EXPECT_NEAR(l.disks->GetDisk(0)->QueueLength().GetValue(), 0.00005, 1e-12);

  std::vector<std::string> statements;
  l.disks->BuildMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05", statements);
  ASSERT_EQ(statements.size(), 2u);
  // The queue of 0.00005 is written as plain 0, while 0.001 appears as 0.0010 and 7 as 7.000.
  EXPECT_EQ(statements[0], "INSERT INTO OS_Physical_Disk_Metrics (Server_Id,Sample_Time,OS_Physical_Disk,"
                           "Cfg_Time,Condition,Reads_Per_Sec,Writes_Per_Sec,Read_Bytes_Per_Sec,"
                           "Write_Bytes_Per_Sec,Sec_Per_Read,Sec_Per_Write,Queue_Length) VALUES ("
                           "'KZRTEST0001','2024-01-02 03:05:05',3,'2024-01-02 03:04:05',0,"
                           "0.0010,0,0,7.000,0.0500,0,0)");
  for (const std::string& statement : statements) ASSERT_NO_THROW(Execute(statement));
  EXPECT_EQ(Count("OS_Physical_Disk_Metrics", "OS_Physical_Disk = 3 AND Write_Bytes_Per_Sec = 7 AND Queue_Length = 0"),
            "1");
  // Disk 30 stores 0 reads although the counters just set give disk 3 a value of 0.0010.
  EXPECT_EQ(Count("OS_Physical_Disk_Metrics", "OS_Physical_Disk = 30 AND Reads_Per_Sec = 0"), "1");

  // The row of a busier sample.
  SetCounters(1234600, 2500, 1048576, 0, 10000, 0);
  ASSERT_TRUE(l.disks->CollectMetrics(*l.session));
  ASSERT_TRUE(l.disks->ComputeMetrics());
  statements.clear();
  l.disks->BuildMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:06:05", statements);
  // The queue is 1234.6 x 1 + 2.5 x 0 = 1234.6 and is written as 1235, like the reads. The first 0
  // is the condition.
  EXPECT_NE(statements[0].find(",0,1235,2.500,1048576,0,1.000,0,1235)"), std::string::npos) << statements[0];
  ASSERT_NO_THROW(Execute(statements[0]));
  EXPECT_EQ(Count("OS_Physical_Disk_Metrics", "Reads_Per_Sec = 1235 AND Queue_Length = 1235"), "1");
}

}  // namespace
}  // namespace disktest
