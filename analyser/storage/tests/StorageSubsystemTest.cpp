/*
 * Tests the storage root without any device, so that its own behaviour shows: loading, tree
 * records, analysis, issue texts, rows and release. The fixture's Load discovers over a closed
 * session and attaches no PCI subsystem, and Sample then runs one cycle. Where a test needs
 * children, it adds TestController objects by hand after loading. The last tests check the two
 * static sort functions and need no loaded branch.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/storage/StorageSubsystem.h"
#include "tests/support/TestEnv.h"

namespace {

// Expected texts contain the message tag around the English default, as the methods return them
// here.
const std::string kStorageLabel = "<!=STOSST_Storage_Tree=KZRMSG>Storage<!/STOSST_Storage_Tree>";
const std::string kSummaryHeading = "<!=STOSST_Storage=KZRMSG>*Storage<!/STOSST_Storage>";
// The count and the closing bracket stand outside the tag; an empty branch has zero logical disks.
const std::string kLogicalDisks =
    "<!=FSSST_Windows_Logical_Disks=KZRMSG>*Windows Logical Disks (<!/FSSST_Windows_Logical_Disks>"
    "0)";

// A card of a given kind, slot and model: stands in for the storage
// controllers, which their own families create.
class TestController : public KZRController {
 public:
  // One string serves as both type name and model name. The type name matters most, since the
  // record keys checked below depend on the kind of child.
  TestController(const std::string& typeName, int32_t slot, int32_t modelId) : KZRController(typeName) {
    SetPCISlot(slot);
    m_iModelId = modelId;
    SetModelName(typeName);
  }
  // Takes the id as given, so no model table is needed.
  void LookupModel(int32_t modelId) override { m_iModelId = modelId; }
};

// A server whose agent meets both storage minimums unless told otherwise.
HostAgentVersion AgentVersion(int32_t osType, int32_t version) {
  HostAgentVersion agent;
  agent.SetOsType(osType);
  agent.m_iVersion = version;
  return agent;
}

class StorageSubsystemTest : public ::testing::Test {
 protected:
  // Nothing of an empty storage branch is read over SNMP, so the session
  // stays closed: a read would fail the test.
  SnmpSession m_session;
  HostAgentVersion m_agent = AgentVersion(15, 70000);
  StorageSubsystem m_storage;

  // Needs an unloaded branch, because Discover returns false on a loaded one; a test that loads
  // twice releases in between. A failed ASSERT_TRUE leaves this helper but not the test that
  // called it.
  void Load() {
    ASSERT_TRUE(m_storage.Discover(m_session, &m_agent));
    m_storage.AttachToPciSubsystem(nullptr);
  }
  // One sample as the server's cycle takes it.
  bool Sample() {
    // The order is fixed, and a step that fails keeps the later ones from running.
    return m_storage.CollectMetrics(m_session) && m_storage.ComputeMetrics() && m_storage.AnalyzePerformance();
  }
  // The file is closed before it is read back so that buffered text has reached it. The directory
  // object must live until the read is done.
  std::string TreeText() {
    kzr::test::TempDir dir;
    const std::string path = dir.File("tree.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(m_storage.WriteTreeRecord(file));
    std::fclose(file);
    return kzr::test::ReadFile(path);
  }
};

TEST_F(StorageSubsystemTest, StartsUnloadedWithItsFamiliesAndCounters) {
  EXPECT_EQ(m_storage.GetObjectName(), "Storage");
  EXPECT_TRUE(m_storage.IsPresent());
  EXPECT_TRUE(m_storage.IsConfigInvalid());
  EXPECT_EQ(m_storage.GetTreeLabel(), kStorageLabel);
  // The six families exist from construction, yet none of them counts as a child.
  EXPECT_EQ(m_storage.GetChildCount(), 0);
  // Without an agent version yet, no version issue can be judged.
  EXPECT_EQ(m_storage.GetConfigIssues(), 0);
  EXPECT_EQ(m_storage.TransfersPerSec().GetDisplayName(), "<!=STOSST_Storage_Transfers_Sec=KZRMSG>Storage Transfers/Sec"
                                                          "<!/STOSST_Storage_Transfers_Sec>");
  EXPECT_EQ(m_storage.BytesPerSec().GetDisplayName(),
            "<!=STOSST_Storage_Bytes_Sec=KZRMSG>Storage Bytes/Sec<!/STOSST_Storage_Bytes_Sec>");

  // The families never appear in the tree themselves.
  const std::vector<std::pair<MonitoredDevice*, std::string>> families = {
      {&m_storage.Ata(), "ATA Subsystem"},
      {&m_storage.Array(), "Rampart Storage SubSystem"},
      {&m_storage.Scsi(), "Scsi sub System"},
      {&m_storage.FileSystems(), "File System"},
      {&m_storage.PhysicalDisks(), "OS Physical Disk System"},
      {&m_storage.Fca(), "FCA Storage sub system"},
  };
  for (const auto& [family, name] : families) {
    EXPECT_EQ(family->GetObjectName(), name);
    EXPECT_TRUE(family->IsConfigInvalid()) << name;
  }
  EXPECT_FALSE(m_storage.FileSystems().IsPresent());
  EXPECT_FALSE(m_storage.PhysicalDisks().IsPresent());
  EXPECT_FALSE(m_storage.Fca().IsPresent());
}

TEST_F(StorageSubsystemTest, DiscoverWithoutDevicesLoadsAnEmptyBranch) {
  Load();
  EXPECT_FALSE(m_storage.IsConfigInvalid());
  EXPECT_EQ(m_storage.GetContext(), &m_agent);
  for (MonitoredDevice* family :
       std::vector<MonitoredDevice*>{&m_storage.Ata(), &m_storage.Array(), &m_storage.Scsi(), &m_storage.FileSystems(),
                                     &m_storage.PhysicalDisks(), &m_storage.Fca()}) {
    EXPECT_FALSE(family->IsConfigInvalid()) << family->GetObjectName();
    EXPECT_EQ(family->GetContext(), &m_agent) << family->GetObjectName();
  }
  EXPECT_EQ(m_storage.GetChildCount(), 0);
  EXPECT_TRUE(m_storage.GetControllers().empty());
  EXPECT_EQ(m_storage.PhysicalDisks().GetDiskCount(), 0);
  // With no disks there is nothing unmapped, so the answer is true.
  EXPECT_TRUE(m_storage.AllStorageMapped());
  // The two counters are the node's graph, in this order.
  ASSERT_EQ(m_storage.GetGraphMetrics().size(), 2u);
  EXPECT_EQ(m_storage.GetGraphMetrics()[0], &m_storage.TransfersPerSec());
  EXPECT_EQ(m_storage.GetGraphMetrics()[1], &m_storage.BytesPerSec());
  // The session is closed, so this also shows that the re-check of an empty branch needs no read.
  EXPECT_FALSE(m_storage.InValidateConfig(m_session));

  // A loaded configuration is left alone.
  HostAgentVersion other;
  // A different agent is passed on purpose: the context must still be the first one, which shows
  // that the refusal comes before anything is changed.
  EXPECT_FALSE(m_storage.Discover(m_session, &other));
  EXPECT_EQ(m_storage.GetContext(), &m_agent);
  EXPECT_FALSE(m_storage.IsConfigInvalid());
}

TEST_F(StorageSubsystemTest, TreeBranchIsTheStorageLineAlone) {
  EXPECT_FALSE(m_storage.WriteTreeRecord(nullptr));  // keys set, nothing written
  EXPECT_EQ(m_storage.GetParentKey(), "Server");
  EXPECT_EQ(m_storage.GetNodeKey(), "Storage");

  // The fields are the parent key, a number, the node's own key, the escaped label, another number
  // and the object name.
  const std::string ownLine =
      "\"Server\",  4, \"Storage\",  \"" + EscapeTreeField(kStorageLabel) + "\",  0, Storage \n";
  EXPECT_EQ(TreeText(), ownLine);
  Load();
  EXPECT_EQ(TreeText(), ownLine);
}

// Children are added by hand twice because loading rebuilds the child list and drops the first
// set. They are stack objects, so the list may refer to them but must not delete them.
TEST_F(StorageSubsystemTest, ChildRecordsTakeTheirKindsKeys) {
  TestController ide("IDECntlr", 0, 1);
  TestController other("OtherCard", 2, 1);
  other.SetNodeKey("Keep-Me");
  TestController box("FIBREARRAY", 0, 1);
  for (TestController* child : {&ide, &other, &box}) m_storage.AddChild(child);

  // Unloaded: the own line only.
  EXPECT_EQ(TreeText().find("IDECntlr"), std::string::npos);

  Load();  // builds the children afresh: none
  EXPECT_EQ(m_storage.GetChildCount(), 0);
  for (TestController* child : {&ide, &other, &box}) m_storage.AddChild(child);
  // Writing the tree assigns the keys, so it has to run before the keys are checked. The enclosure
  // is the third child and gets position 2, although the card before it took no position key.
  const std::string text = TreeText();
  EXPECT_EQ(ide.GetNodeKey(), "Storage-IC-0");
  EXPECT_EQ(other.GetNodeKey(), "Keep-Me");       // not a storage kind: keeps its key
  EXPECT_EQ(box.GetNodeKey(), "Storage-FCSB-2");  // positions count every child
  for (TestController* child : {&ide, &other, &box}) {
    EXPECT_EQ(child->GetParentKey(), "Storage");
    EXPECT_NE(text.find("\"Storage\",  4, \"" + child->GetNodeKey() + "\",  \""), std::string::npos) << text;
  }
}

// With a history of 3, samples one and two leave message 4000, and the third fills the counters
// and gives 4011. Before the load both steps return false and the message is 4001.
TEST_F(StorageSubsystemTest, AnalysisWithoutDevicesWaitsForFullHistoriesThenIsNormal) {
  m_storage.SetHistoryLength(3);
  EXPECT_FALSE(m_storage.ComputeMetrics());  // not loaded
  EXPECT_FALSE(m_storage.AnalyzePerformance());
  EXPECT_EQ(m_storage.GetStatus(), kStatusNotAnalysed);
  EXPECT_EQ(m_storage.GetAnalysisMsgId(), 4001);

  Load();
  for (int sample = 1; sample <= 2; ++sample) {
    ASSERT_TRUE(Sample());
    EXPECT_EQ(m_storage.GetStatus(), kStatusNotAnalysed);
    EXPECT_EQ(m_storage.GetAnalysisMsgId(), 4000);
  }
  ASSERT_TRUE(Sample());
  EXPECT_EQ(m_storage.GetStatus(), kStatusNormal);
  EXPECT_EQ(m_storage.GetAnalysisMsgId(), 4011);
  EXPECT_EQ(m_storage.GetActionMsgId(), 0);
  EXPECT_TRUE(m_storage.IsPerformanceKnown());
  // Three samples fill the history even though each value is zero: the count decides, not the size
  // of the values.
  EXPECT_EQ(m_storage.TransfersPerSec().GetCount(), 3);
  EXPECT_EQ(m_storage.TransfersPerSec().GetValue(), 0.0);
  EXPECT_EQ(m_storage.BytesPerSec().GetValue(), 0.0);
  EXPECT_EQ(m_storage.GetSubtreeStatus(), kStatusNormal);
}

// Set before any load, which works because the counters and families are members that exist from
// construction.
TEST_F(StorageSubsystemTest, HistoryLengthReachesCountersAndSampledFamilies) {
  m_storage.SetHistoryLength(7);
  EXPECT_EQ(m_storage.GetHistoryLength(), 7);
  EXPECT_EQ(m_storage.TransfersPerSec().GetHistoryLength(), 7);
  EXPECT_EQ(m_storage.BytesPerSec().GetHistoryLength(), 7);
  for (MonitoredDevice* family : std::vector<MonitoredDevice*>{&m_storage.Ata(), &m_storage.Array(), &m_storage.Scsi(),
                                                               &m_storage.PhysicalDisks()}) {
    EXPECT_EQ(family->GetHistoryLength(), 7) << family->GetObjectName();
  }
  // The Fibre Channel subsystem passes it to its devices and keeps its own.
  EXPECT_EQ(m_storage.Fca().GetHistoryLength(), Device::kMinHistoryLength);
  // The file systems have no counters and are not told.
  EXPECT_EQ(m_storage.FileSystems().GetHistoryLength(), Device::kMinHistoryLength);
}

TEST_F(StorageSubsystemTest, SummaryAndPageLinesOfAnEmptyBranch) {
  std::vector<std::string> lines;
  // False does not mean that the lines are untouched: an unloaded branch still adds its heading
  // and the text saying that nothing was collected.
  EXPECT_FALSE(m_storage.GetConfigSummary(lines));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kSummaryHeading, "<!=STOSST_Not_Collected_CMA=KZRMSG>Storage information could not be "
                                        "collected from the Calder Management agent.<!/STOSST_Not_Collected_CMA>"}));

  Load();
  // The summary appends to the list it is given, so the list is emptied between calls.
  lines.clear();
  EXPECT_TRUE(m_storage.GetConfigSummary(lines));
  EXPECT_EQ(lines, (std::vector<std::string>{kSummaryHeading, "<br>"}));
  EXPECT_EQ(m_storage.GetConfigIssues(), 0);
  EXPECT_EQ(m_storage.GetConfigDetails(), (std::vector<std::string>{kLogicalDisks, "<br>"}));

  lines.clear();
  // An empty branch adds nothing to the server's summary, not even a heading.
  m_storage.GetServerSummaryText(lines);
  EXPECT_TRUE(lines.empty());
}

TEST_F(StorageSubsystemTest, AnOldAgentIsAStorageIssue) {
  // Must be set before Load, so that the loaded branch is judged by this version.
  m_agent = AgentVersion(15, 61000);  // below 6.20.0.0
  Load();
  EXPECT_EQ(m_storage.GetConfigIssues(), StorageSubsystem::kIssueStorageAgentTooOld);
  const std::string upgrade = "<!=STOSST_Up_Orvan_Mgt_Agnt_Ver=KZRMSG>Upgrade Orvan Management Agents to Version "
                              "<!/STOSST_Up_Orvan_Mgt_Agnt_Ver>6.20.0.0<!=STOSST_Sup_Storage_Analysis=KZRMSG> to "
                              "support Storage Analysis.<!/STOSST_Sup_Storage_Analysis>";
  std::vector<std::string> lines;
  EXPECT_TRUE(m_storage.GetConfigSummary(lines));
  EXPECT_EQ(lines, (std::vector<std::string>{kSummaryHeading, upgrade, "<br>"}));
  // The page repeats the summary's upgrade text, this time under a heading of its own after the
  // logical disk lines.
  EXPECT_EQ(m_storage.GetConfigDetails(),
            (std::vector<std::string>{kLogicalDisks, "<br>", "<br>",
                                      "<!=STOSST_Configuration_Issues=KZRMSG>*Configuration Issues"
                                      "<!/STOSST_Configuration_Issues>",
                                      upgrade}));

  // A reload judges the issues afresh.
  m_storage.ReleaseConfig();
  // The object is overwritten in place, so the address the storage uses stays the same. The value
  // 62000 sits exactly on the minimum and raises no issue, which makes the limit inclusive.
  m_agent = AgentVersion(15, 62000);
  Load();
  EXPECT_EQ(m_storage.GetConfigIssues(), 0);
}

TEST_F(StorageSubsystemTest, IssueTextsFollowTheMaskBits) {
  Load();
  // Called for their side effect; the results do not matter here. Without them the version numbers
  // expected in the last two lines would not be stored.
  m_agent.MeetsStorageAgentMinimum();  // stores the required version texts
  m_agent.MeetsArrayAgentMinimum();
  std::vector<std::string> lines;
  // This bit has no text of its own, so the call returns false and adds no line.
  EXPECT_FALSE(m_storage.GetConfigIssueTexts(lines, StorageSubsystem::kIssueControllerIssues));
  EXPECT_TRUE(lines.empty());
  // The mask is 30, which is four bits, and each gives one line.
  EXPECT_TRUE(m_storage.GetConfigIssueTexts(lines, 2 | 4 | 8 | 16));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<!=STOSST_Not_Traced_Support_Storage=KZRMSG>One or more Windows Physical Disks "
                      "cannot be traced to the supporting storage.<!/STOSST_Not_Traced_Support_Storage>");
  EXPECT_EQ(lines[1], "<!=STOSST_Not_Access_Some_Storage=KZRMSG>Some storage cannot be accessed by the "
                      "Operating System.<!/STOSST_Not_Access_Some_Storage>");
  EXPECT_NE(lines[2].find("6.30.0.0<!=STOSST_Sup_ATA_Storage=KZRMSG> to support ATA Storage."), std::string::npos);
  EXPECT_NE(lines[3].find("6.20.0.0<!=STOSST_Sup_Storage_Analysis=KZRMSG>"), std::string::npos);
}

TEST_F(StorageSubsystemTest, NoRowsWithoutDevices) {
  // Asked before the load as well: an unloaded branch gives an empty list.
  EXPECT_TRUE(m_storage.GetConfigSQL("KZRTEST0001", "2024-01-02 03:04:05").empty());
  Load();
  ASSERT_TRUE(Sample());
  EXPECT_TRUE(m_storage.GetConfigSQL("KZRTEST0001", "2024-01-02 03:04:05").empty());
  EXPECT_TRUE(m_storage.GetMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05").empty());
}

// A history of 2 is full after two samples, hence 4011. After release and reload a single sample
// gives 4000 again, which it could not do if the old values had survived.
TEST_F(StorageSubsystemTest, ReleaseConfigDropsTheLoadAndRestartsTheHistories) {
  m_storage.SetHistoryLength(2);
  Load();
  ASSERT_TRUE(Sample());
  ASSERT_TRUE(Sample());
  EXPECT_EQ(m_storage.GetAnalysisMsgId(), 4011);
  // A child added by hand shows that the release empties the child list. It is a local object, so
  // it must be dropped from the list without being deleted.
  TestController extra("SCSICntlr", 1, 1);
  m_storage.AddChild(&extra);

  m_storage.ReleaseConfig();
  EXPECT_TRUE(m_storage.IsConfigInvalid());
  EXPECT_EQ(m_storage.GetChildCount(), 0);
  EXPECT_EQ(m_storage.TransfersPerSec().GetCount(), 0);
  EXPECT_EQ(m_storage.BytesPerSec().GetCount(), 0);
  for (MonitoredDevice* family :
       std::vector<MonitoredDevice*>{&m_storage.Ata(), &m_storage.Array(), &m_storage.Scsi(), &m_storage.FileSystems(),
                                     &m_storage.PhysicalDisks(), &m_storage.Fca()}) {
    EXPECT_TRUE(family->IsConfigInvalid()) << family->GetObjectName();
  }
  EXPECT_FALSE(m_storage.CollectMetrics(m_session));  // the disks are unloaded too

  // After a rediscovery the analysis waits for full histories again.
  Load();
  ASSERT_TRUE(Sample());
  EXPECT_EQ(m_storage.GetAnalysisMsgId(), 4000);
}

TEST_F(StorageSubsystemTest, DestroyingALoadedBranchFreesEverything) {
  // A separate object instead of the fixture's, so that its destruction happens inside the test
  // while the session and agent still exist.
  auto storage = std::make_unique<StorageSubsystem>();
  ASSERT_TRUE(storage->Discover(m_session, &m_agent));
  storage->AttachToPciSubsystem(nullptr);
  storage.reset();  // the sanitizers watch the families' destructors
}

TEST(StorageOrderTest, ControllersSortBySlotThenModel) {
  // Two cards share slot 1, so the model decides between them: 2 comes before 9. The card in slot
  // 3 is last although its model, 7, is lower than 9.
  TestController a("SCSICntlr", 3, 7), b("RAMPARTCntlr", 1, 9), c("IDECntlr", 1, 2);
  std::vector<KZRController*> controllers = {&a, &b, &c};
  StorageSubsystem::SortControllersBySlot(controllers);
  EXPECT_EQ(controllers, (std::vector<KZRController*>{&c, &b, &a}));
}

TEST(StorageOrderTest, EnclosuresSortByNameBytes) {
  // The four objects serve as distinct addresses; the sort goes by the name paired with each.
  TestController b("FIBREARRAY", 0, 0), ab("FIBREARRAY", 0, 0), a("FIBREARRAY", 0, 0), high("FIBREARRAY", 0, 0);
  // The accented name begins with byte 0xC3, which is 195 and so follows B at 66. Compared as
  // signed characters it would be negative and come first.
  std::vector<std::pair<std::string, Device*>> boxes = {
      {"B", &b}, {"\xC3\xA9t\xC3\xA9", &high}, {"AB", &ab}, {"A", &a}};
  StorageSubsystem::SortEnclosuresByName(boxes);
  std::vector<Device*> order;
  for (const auto& box : boxes) order.push_back(box.second);
  // A prefix first; a byte above 127 after every ASCII letter.
  EXPECT_EQ(order, (std::vector<Device*>{&a, &ab, &b, &high}));
}

}  // namespace
