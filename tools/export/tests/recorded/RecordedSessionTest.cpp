// A session that the service itself recorded (the server object against the
// simulated server, in "Monitor & Log" mode), exported and read back.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "tools/common/Messages.h"
#include "tools/export/SessionExtraction.h"

namespace kzr::test {
namespace {

using namespace kzr::tools;
using namespace kzr::tools::exporter;

constexpr const char* kKey = "KZRTEST0001";  // the simulated server's serial number

std::vector<xmlNode*> Children(xmlNode* node, const char* name) {
  std::vector<xmlNode*> out;
  for (xmlNode* n = node != nullptr ? node->children : nullptr; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) out.push_back(n);
  }
  return out;
}

std::string Text(xmlNode* node) {
  xmlChar* c = xmlNodeGetContent(node);
  std::string out = c != nullptr ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return out;
}

class RecordedSessionTest : public ServerTest {};

TEST_F(RecordedSessionTest, AStoredSessionExportsToAFileThatReadsBack) {
  auto server = MakeServer(kKey, "testsrv", "srv&export", 1, 1);
  m_now = kStart;
  Run(*server, m_now);
  ASSERT_FALSE(server->IsConfigInvalid()) << LogText();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(ServerEnvironment::Sim().SetOctets("testsrv", ServerDevice::kNewDataOid, "x" + std::to_string(i)));
    m_now = server->GetNextSample();
    Run(*server, m_now);
  }
  const std::vector<std::string> samples = OwnRows("SELECT Sample_Time FROM Server_Metrics ORDER BY Sample_Time");
  ASSERT_EQ(samples.size(), 3u) << LogText();
  const int nicRows = Count("NIC_Metrics");
  ASSERT_GT(nicRows, 0);

  ScopedRecordedMessages messages;
  auto previous = SetProgramEndHandler([](int) { throw std::runtime_error("program ended"); });
  ExportState state(Language::kEnglish);
  state.SelServerId = kKey;
  state.SelServerName = "SRV<EXPORT>";
  state.SelCfgTime = FormatDate(OwnRows("SELECT Cfg_Time FROM Recorded_Session")[0]);
  state.SelAnalysisSamples = 3;
  state.SelSampleSeconds = 60;
  state.RangeStart = FormatDate(OwnRows("SELECT Session_Start FROM Recorded_Session")[0]);
  state.RangeEnd = FormatDate(OwnRows("SELECT Session_End FROM Recorded_Session")[0]);
  TempDir dir;
  state.OutputPath = dir.File("recorded.xml");
  auto db = DbFixture::Connect(DbFixture::kOwnDsn);
  ExtractSession(state, *db);
  SetProgramEndHandler(previous);
  ASSERT_TRUE(state.MetricsOk);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);  // the completion message alone
  // Kept for the playback program's browser test, which replays it.
  if (const char* copy = std::getenv("KZR_EXPORTED_SESSION_COPY")) {
    std::filesystem::copy_file(state.OutputPath, copy, std::filesystem::copy_options::overwrite_existing);
  }

  xmlDoc* doc = xmlReadFile(state.OutputPath.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNode* root = xmlDocGetRootElement(doc);
  std::set<std::string> inventoryKeys;
  for (xmlNode* node : Children(Children(root, "Inventory").at(0), "Node")) {
    inventoryKeys.insert(Text(Children(node, "Key").at(0)));
  }
  EXPECT_EQ(static_cast<int>(inventoryKeys.size()), Count("Node_Cfg"));
  const std::vector<xmlNode*> written = Children(Children(root, "Metrics").at(0), "Sample");
  ASSERT_EQ(written.size(), 3u);
  int nicNodes = 0;
  for (xmlNode* sample : written) {
    const std::vector<xmlNode*> nodes = Children(sample, "Node");
    ASSERT_GE(nodes.size(), 6u);
    for (xmlNode* node : nodes) {
      // Every metric node names an inventory node and has its seven children.
      EXPECT_EQ(inventoryKeys.count(Text(Children(node, "Key").at(0))), 1u);
      int children = 0;
      for (xmlNode* c = node->children; c != nullptr; c = c->next) children += c->type == XML_ELEMENT_NODE;
      EXPECT_EQ(children, 7);
      // One graph line per data line.
      const std::string data = Text(Children(node, "Data").at(0)), graph = Text(Children(node, "Graph").at(0));
      size_t dataLines = 0, graphLines = 0;
      for (size_t p = data.find("#('"); p != std::string::npos; p = data.find("#('", p + 1)) ++dataLines;
      for (size_t p = graph.find("#("); p != std::string::npos; p = graph.find("#(", p + 1)) ++graphLines;
      EXPECT_GT(dataLines, 0u);
      EXPECT_EQ(dataLines, graphLines);
    }
    nicNodes += static_cast<int>(nodes.size());
  }
  // The six server-level nodes per sample, then one node per stored device
  // row of the exported tables (the storage families' among them).
  int deviceRows = 0;
  for (const std::string& table : ExportedDeviceTables()) deviceRows += Count(table);
  EXPECT_GT(Count("FC_HBA_Metrics"), 0);
  EXPECT_GT(Count("SCSI_Drive_Metrics"), 0);
  EXPECT_GT(Count("RA_Drive_Metrics"), 0);
  EXPECT_EQ(nicNodes, 3 * 6 + deviceRows);
  EXPECT_EQ(Text(Children(Children(root, "RecordedSessionInfo").at(0), "ServerName").at(0)), " SRV<EXPORT> ");
  xmlFreeDoc(doc);
}

}  // namespace
}  // namespace kzr::test
