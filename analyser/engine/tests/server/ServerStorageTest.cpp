// The storage branch of the shared test server end to end: every storage
// family whose fragment the server holds is loaded, sampled, analysed and
// stored through the server object, and its tree lines, pages and rows are
// checked. A family that adds a fragment to tests/agents/testsrv.d adds its
// row to Families(); counts of shared tables add up over the families.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "analyser/foundation/GenericObject.h"
#include "analyser/storage/StorageSubsystem.h"
#include "analyser/storage/StorageTags.h"

namespace kzr::test {
namespace {

constexpr const char* kKey = "KZRTEST0001";
constexpr int kSamples = 3;  // the server's analysis samples: the histories fill

// A tree node of a family: its parent's key begins with `parent`, its own key
// holds `suffix`, and its label is `label`.
struct TreeNode {
  std::string parent;
  std::string suffix;
  std::string label;
};

// A line that the page of the node labelled `label` holds.
struct PageLine {
  std::string label;
  std::string line;
};

struct StorageFamily {
  const char* name;
  std::vector<TreeNode> nodes;
  std::vector<PageLine> pages;
  std::map<std::string, int> configRows;   // per table, once per configuration
  std::map<std::string, int> metricsRows;  // per table, once per sample
  double transfersPerSec;                  // its share of the storage node's transfers
};

std::string InSlot(const std::string& slot) { return StorageMsg("KZRCT_In_Slot", " in Slot ") + slot; }

const std::vector<StorageFamily>& Families() {
  static const std::vector<StorageFamily> families = {
      {"Windows physical disks and file systems",
       {},
       {{StorageMsg("STOSST_Storage_Tree", "Storage"), "<br>"}},
       {{"File_System_Cfg", 3}, {"OS_Physical_Disk_Cfg", 1}},
       {{"OS_Physical_Disk_Metrics", 1}},
       0},
      {"ATA/IDE",
       {{"Storage", "-IC-", "Integrated IDE Controller"}},
       {{"Integrated IDE Controller", "1" + StorageMsg("ACTT_Disk_Arrays", " Disk Array(s)")}},
       {{"IDE_Controller_Cfg", 1}, {"Ide_Channel_Cfg", 2}, {"ATA_Array_Cfg", 1}, {"ATA_Disk_Cfg", 2}},
       {{"IDE_Controller_Metrics", 1}, {"IDE_Channel_Metrics", 2}, {"ATA_Array_Metrics", 1}, {"ATA_Disk_Metrics", 2}},
       16.75},
      {"SCSI",
       {{"Storage", "-SC-", StorageMsg("SCT_Integrated", "Integrated ") + "Dual Channel Wide Ultra3 SCSI"}},
       {},
       {{"SCSI_Adapter_Cfg", 1}, {"SCSI_Drive_Cfg", 2}, {"OS_Physical_Disk_Cfg", 2}},
       {{"SCSI_Adapter_Metrics", 1}, {"SCSI_Drive_Metrics", 2}, {"OS_Physical_Disk_Metrics", 2}},
       35},
      {"Array",
       {{"Storage", "-AC-", "Rampart 640" + StorageMsg("KRCT_In_Slot", " in Slot ") + "3"},
        {"Storage-AC-", "-AR-",
         StorageMsg("KZRT_Array", "Array ") + "A" + StorageMsg("KZRT_Space_Bracket", " (") + "2" +
             StorageMsg("KZRT_Drives", " drives)")}},
       {},
       {{"Rampart_Array_Cfg", 1},
        {"RA_Drive_Array_Cfg", 2},
        {"RA_Logical_Drive_Cfg", 2},
        {"RA_SCSI_Bus_Cfg", 3},
        {"RA_Drive_Cfg", 7},
        {"OS_Physical_Disk_Cfg", 2}},
       {{"RA_Drive_Metrics", 7}, {"OS_Physical_Disk_Metrics", 2}},
       90},
      {"Fibre Channel",
       {{"Storage", "-HBA-", "FC2143 HBA" + InSlot("6")},
        {"Storage", "-HBA-", "FC2214 HBA" + InSlot("7")},
        {"Storage", "-FCSB-", "Rack 4 Storage (FC2000)"},
        {"Storage-FCSB-", "-LD-",
         StorageMsg("KLDT_Win_Phy_Disk", "Win Phy Disk ") +
             "6 H:" + StorageMsg("KLDT_Logical_Drive2", " (Logical Drive ") + "1)"}},
       {{"FC2143 HBA" + InSlot("6"), "Rack 4 Storage (FC2000)" +
                                         StorageMsg("SAT_Is_Attached_Port", " is attached to Port ") + "1" +
                                         StorageMsg("SAT_Period", ".")},
        {"FC2214 HBA" + InSlot("7"), StorageMsg("FCAHCT_No_Enclosures", "No enclosures detected.")},
        {"Rack 4 Storage (FC2000)", "Serial Number: SN-FC-0001"},
        {"Rack 4 Storage (FC2000)", StorageMsg("FCAT_Active_Ctrl", "<b>Active controller:</b> ") +
                                        "Orvan StorBox FC2000 Array Controller" +
                                        StorageMsg("FCAT_In_Slot", " in Slot ") + "1"},
        {"Rack 4 Storage (FC2000)", "Attached to FC2143 HBA" + InSlot("6") + StorageMsg("SAT_Period", ".")},
        {StorageMsg("KLDT_Win_Phy_Disk", "Win Phy Disk ") +
             "6 H:" + StorageMsg("KLDT_Logical_Drive2", " (Logical Drive ") + "1)",
         "69452" + StorageMsg("FCALDT_MB_Capacity", " MB Capacity")}},
       {{"FC_Enclosure_Cfg", 1}, {"FC_HBA_Cfg", 2}, {"FC_Logical_Drive_Cfg", 1}, {"OS_Physical_Disk_Cfg", 1}},
       {{"FC_Enclosure_Metrics", 1},
        {"FC_HBA_Metrics", 2},
        {"FC_Logical_Drive_Metrics", 1},
        {"OS_Physical_Disk_Metrics", 1}},
       30},
  };
  return families;
}

// The quoted fields of a tree line: parent key, own key, label.
std::vector<std::string> QuotedFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < 3) {
    const size_t open = line.find('"', at);
    if (open == std::string::npos) break;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) break;
    fields.push_back(line.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return fields;
}

GenericObject* FindByLabel(GenericObject& node, const std::string& label) {
  if (node.GetTreeLabel() == label) return &node;
  for (GenericObject* child : node.GetChildren()) {
    if (GenericObject* found = FindByLabel(*child, label)) return found;
  }
  return nullptr;
}

class ServerStorageTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    m_server = MakeServer(kKey, "testsrv", "storage", 1, 1);
  }
  void Sample() {
    ASSERT_TRUE(
        ServerEnvironment::Sim().SetOctets("testsrv", ServerDevice::kNewDataOid, "s" + std::to_string(++m_marker)));
    m_now = m_server->GetNextSample();
    Run(*m_server, m_now);
  }
  std::unique_ptr<ServerDevice> m_server;
  int m_marker = 0;
};

TEST_F(ServerStorageTest, EveryFamilyLoadsSamplesAnalysesAndStores) {
  Run(*m_server, m_now);
  ASSERT_FALSE(m_server->IsConfigInvalid()) << LogText();
  for (int i = 0; i < kSamples; ++i) Sample();
  ASSERT_FALSE(m_server->IsLoggingSuspended()) << LogText();

  // The tree file.
  std::vector<std::vector<std::string>> records;
  const std::string tree = ReadFile(TreeFile("storage"));
  for (size_t start = 0; start < tree.size();) {
    const size_t end = tree.find('\n', start);
    records.push_back(QuotedFields(tree.substr(start, end - start)));
    start = end == std::string::npos ? tree.size() : end + 1;
  }
  for (const StorageFamily& family : Families()) {
    for (const TreeNode& node : family.nodes) {
      bool found = false;
      for (const std::vector<std::string>& r : records) {
        found = found || (r.size() == 3 && r[0].rfind(node.parent, 0) == 0 &&
                          r[1].find(node.suffix) != std::string::npos && r[2] == EscapeTreeField(node.label));
      }
      EXPECT_TRUE(found) << family.name << ": " << node.label << "\n" << tree;
    }
  }

  // The storage node: every Windows disk traced, all storage visible to
  // Windows, every controller rated.
  StorageSubsystem& storage = m_server->GetStorage();
  EXPECT_EQ(storage.GetConfigIssues(), 0);
  EXPECT_EQ(storage.GetStatus(), kStatusNormal);
  EXPECT_EQ(storage.GetAnalysisMsgId(), StorageSubsystem::kMsgNormal);
  double transfers = 0;
  for (const StorageFamily& family : Families()) transfers += family.transfersPerSec;
  EXPECT_NEAR(storage.TransfersPerSec().GetValue(), transfers, 1e-9);

  // The pages of the nodes.
  for (const StorageFamily& family : Families()) {
    for (const PageLine& page : family.pages) {
      GenericObject* node = FindByLabel(*m_server, page.label);
      ASSERT_NE(node, nullptr) << family.name << ": " << page.label;
      Device* device = dynamic_cast<Device*>(node);
      ASSERT_NE(device, nullptr) << page.label;
      const std::vector<std::string> lines = device->GetConfigDetails();
      EXPECT_NE(std::find(lines.begin(), lines.end(), page.line), lines.end())
          << family.name << ": " << page.label << " lacks " << page.line;
    }
  }

  // The stored rows: configuration rows once, metrics rows per sample.
  std::map<std::string, int> config;
  std::map<std::string, int> metrics;
  for (const StorageFamily& family : Families()) {
    for (const auto& [table, rows] : family.configRows) config[table] += rows;
    for (const auto& [table, rows] : family.metricsRows) metrics[table] += rows;
  }
  const std::string where = "Server_Id = '" + std::string(kKey) + "'";
  for (const auto& [table, rows] : config) EXPECT_EQ(Count(table, where), rows) << table;
  for (const auto& [table, rows] : metrics) {
    EXPECT_EQ(Count(table, where), rows * kSamples) << table;
  }
  // The row holds four significant digits.
  EXPECT_EQ(
      OwnRows("SELECT COUNT(*) FROM Server_Metrics WHERE Storage_Transfers_Per_Sec > " +
              std::to_string(transfers - 0.1) + " AND Storage_Transfers_Per_Sec < " + std::to_string(transfers + 0.1)),
      std::vector<std::string>{std::to_string(kSamples)})
      << ::testing::PrintToString(OwnRows("SELECT Storage_Transfers_Per_Sec FROM Server_Metrics"));
  // A node's row carries the state the analysis gave it.
  EXPECT_EQ(OwnRows("SELECT HBA_Message FROM FC_HBA_Metrics WHERE Cntlr_Id = 5 ORDER BY "
                    "Sample_Time"),
            (std::vector<std::string>{"5100", "5100", "5110"}));
}

}  // namespace
}  // namespace kzr::test
