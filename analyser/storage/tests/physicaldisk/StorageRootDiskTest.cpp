// The storage root's paths that only real Windows physical disks reach.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/storage/StorageSubsystem.h"
#include "analyser/storage/tests/physicaldisk/PhysicalDiskTestEnv.h"

namespace disktest {
namespace {

// The expected texts keep the message tags around the English words, because the root returns its
// lines with the tags still in them.
const std::string kNotTraced =
    "<!=STOSST_Not_Traced_Support_Storage=KZRMSG>One or more Windows Physical Disks cannot be "
    "traced to the supporting storage.<!/STOSST_Not_Traced_Support_Storage>";
const std::string kIssuesHeading =
    "<!=STOSST_Configuration_Issues=KZRMSG>*Configuration Issues<!/STOSST_Configuration_Issues>";
const std::string kSummaryHeading = "<!=STOSST_Storage=KZRMSG>*Storage<!/STOSST_Storage>";

// Holds what a discovered storage root needs. m_storage is declared last and so is destroyed
// first, while the session and the agent it was handed still exist.
class StorageRootDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_agent.SetOsType(15);
    m_agent.m_iVersion = 70000;  // meets both storage minimums
  }
  // Discovery has to succeed before the attach step, so a failed walk returns early. The session
  // is kept in the fixture because Sample polls through it later.
  bool Load(const std::string& community) {
    m_session = OpenSession(community);
    if (!m_storage.Discover(*m_session, &m_agent)) return false;
    m_storage.AttachToPciSubsystem(nullptr);
    return true;
  }
  // One call takes one sample through polling, computing and rating. The && chain stops at the
  // first step that fails, so nothing is rated after a failed poll.
  bool Sample() {
    return m_storage.CollectMetrics(*m_session) && m_storage.ComputeMetrics() && m_storage.AnalyzePerformance();
  }

  HostAgentVersion m_agent;
  std::unique_ptr<SnmpSession> m_session;
  StorageSubsystem m_storage;
};

TEST_F(StorageRootDiskTest, ADiskNoDriveClaimsIsAnIssueAndHoldsTheAnalysisAt4001) {
  // With a history of 2, the first Sample below still fills it and the second completes it.
  m_storage.SetHistoryLength(2);
  ASSERT_TRUE(Load("storagesrv"));
  // The agent's disk table holds disk 0 and the total; the total is not counted as a disk.
  EXPECT_EQ(m_storage.PhysicalDisks().GetDiskCount(), 1);
  EXPECT_EQ(m_storage.FileSystems().GetFileSystemCount(), 3);
  EXPECT_EQ(m_storage.GetConfigIssues(), StorageSubsystem::kIssueDiskNotTraced);
  EXPECT_TRUE(m_storage.HasConfigIssues());

  std::vector<std::string> lines;
  EXPECT_TRUE(m_storage.GetConfigSummary(lines));
  EXPECT_EQ(lines, (std::vector<std::string>{kSummaryHeading, kNotTraced, "<br>"}));

  // No disk has a controller, so the page has no physical disk section.
  const std::vector<std::string> page = m_storage.GetConfigDetails();
  // Eight lines: the heading, three file systems, two breaks, the issues heading and its single
  // issue.
  ASSERT_EQ(page.size(), 8u);
  EXPECT_EQ(page[0], "<!=FSSST_Windows_Logical_Disks=KZRMSG>*Windows Logical Disks ("
                     "<!/FSSST_Windows_Logical_Disks>3)");
  // 8192 of 20480 MB is the 40 % shown.
  EXPECT_EQ(page[1], "<b>C: Label:Bob's System</b> 8192<!=FST_Mb_Of=KZRMSG> MB of <!/FST_Mb_Of>"
                     "20480<!=FST_Mb_Used=KZRMSG> MB Used (<!/FST_Mb_Used>40"
                     "<!=FST_Rate=KZRMSG>%).<!/FST_Rate>");
  EXPECT_EQ(page[3], "<b>E: CD-ROM</b>");
  EXPECT_EQ(std::vector<std::string>(page.begin() + 4, page.end()),
            (std::vector<std::string>{"<br>", "<br>", kIssuesHeading, kNotTraced}));

  // While the histories fill: 4001 (controllers known, disks not mapped);
  // then normal, with the performance not known.
  ASSERT_TRUE(Sample());
  EXPECT_EQ(m_storage.GetStatus(), kStatusNotAnalysed);
  EXPECT_EQ(m_storage.GetAnalysisMsgId(), StorageSubsystem::kMsgCollectingDisksNotMapped);
  EXPECT_FALSE(m_storage.IsPerformanceKnown());
  ASSERT_TRUE(Sample());
  EXPECT_EQ(m_storage.GetStatus(), kStatusNormal);
  EXPECT_EQ(m_storage.GetAnalysisMsgId(), StorageSubsystem::kMsgNormal);
  EXPECT_FALSE(m_storage.IsPerformanceKnown());
  // The disk was sampled and computed through the root.
  EXPECT_DOUBLE_EQ(m_storage.PhysicalDisks().GetDisk(0)->ReadsPerSec().GetValue(), 12.5);
  // The queue length is rate times seconds, summed over reads and writes: 12.5 * 0.008 + 4.25 *
  // 0.012 = 0.1 + 0.051 = 0.151.
  EXPECT_NEAR(m_storage.PhysicalDisks().GetDisk(0)->QueueLength().GetValue(), 0.151, 1e-12);
}

TEST_F(StorageRootDiskTest, AMappedDiskIsShownAndClearsTheIssue) {
  m_storage.SetHistoryLength(2);
  ASSERT_TRUE(Load("storagesrv"));
  TestController ide(KZRController::kIdeController, "Integrated IDE Controller");
  m_storage.PhysicalDisks().GetDisk(0)->SetBackingDrive(&ide);
  // The drive is set after discovery, and the issue mask asked for here already reflects it.
  EXPECT_EQ(m_storage.GetConfigIssues(), 0);
  const std::vector<std::string> page = m_storage.GetConfigDetails();
  // Seven lines: heading, three file systems, one break, then the disk heading and its disk. The
  // issues section is gone.
  ASSERT_EQ(page.size(), 7u);
  EXPECT_EQ(page[4], "<br>");
  EXPECT_EQ(page[5], "<!=OSDSST_Windows_Physical_Disks=KZRMSG>*Windows Physical Disks ("
                     "<!/OSDSST_Windows_Physical_Disks>1)");
  EXPECT_NE(page[6].find("0 C: D:<!=OSPDT_Is_Defined_On=KZRMSG></b> is defined on "
                         "<!/OSPDT_Is_Defined_On>Integrated IDE Controller"),
            std::string::npos);
  ASSERT_TRUE(Sample());
  // One sample of two is still collecting, but with the disk mapped the message is no longer 4001
  // and performance counts as known.
  EXPECT_EQ(m_storage.GetAnalysisMsgId(), StorageSubsystem::kMsgCollecting);
  EXPECT_TRUE(m_storage.IsPerformanceKnown());
}

TEST_F(StorageRootDiskTest, RowsOfTheFamiliesInTheRootsOrder) {
  ASSERT_TRUE(Load("storagesrv"));
  ASSERT_TRUE(Sample());
  const std::vector<std::string> config = m_storage.GetConfigSQL("KZRTEST0001", "2024-01-02 03:04:05");
  // Three file system rows come first, then the disk's. The file systems add no metrics row, which
  // is why a single one is expected below.
  ASSERT_EQ(config.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(config[i].rfind("INSERT INTO File_System_Cfg ", 0), 0u) << config[i];
  }
  EXPECT_EQ(config[3].rfind("INSERT INTO OS_Physical_Disk_Cfg ", 0), 0u) << config[3];
  const std::vector<std::string> metrics =
      m_storage.GetMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05");
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].rfind("INSERT INTO OS_Physical_Disk_Metrics ", 0), 0u) << metrics[0];
  EXPECT_NE(metrics[0].find(",0,12.50,4.250,409600,69632,0.0080,0.0120,0.1510)"), std::string::npos) << metrics[0];
}

TEST_F(StorageRootDiskTest, AFailingDiskDiscoveryFailsTheRoot) {
  // Disk 1 of this agent is well formed and disk 2 has an INTEGER for a name. One bad row fails
  // the whole discovery, so disk 1 is not kept either.
  EXPECT_FALSE(Load("diskbadname"));
  EXPECT_TRUE(m_storage.IsConfigInvalid());
  EXPECT_EQ(m_storage.PhysicalDisks().GetDiskCount(), 0);  // released with the rest
  EXPECT_TRUE(m_storage.FileSystems().IsConfigInvalid());
}

TEST_F(StorageRootDiskTest, AFailedPollFailsTheSampleButNotTheRoot) {
  ASSERT_TRUE(Load("diskpollgap"));
  // Discovery succeeds without column 13; the gap shows at the first poll. That marks the disk
  // family invalid and leaves the root valid, and a second poll fails in the same way.
  EXPECT_FALSE(m_storage.CollectMetrics(*m_session));
  EXPECT_TRUE(m_storage.PhysicalDisks().IsConfigInvalid());
  EXPECT_FALSE(m_storage.IsConfigInvalid());
  EXPECT_FALSE(m_storage.CollectMetrics(*m_session));
}

}  // namespace
}  // namespace disktest
