// A session that the service itself recorded (its server object against the
// fixed copy of the shared test server, with every storage family, in
// "Monitor & Log" mode), exported and read back against the service's tree.
//
// It leaves the file (KZR_EXPORTED_SESSION_COPY) and what the service showed
// for the last sample (KZR_EXPORTED_SESSION_PAGES, JSON) behind for the
// replay's browser test: per tree node its status and its analysis and
// action texts in English and Japanese, its inventory lines, the static
// analysis, and the recorded values of its counters.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "analyser/foundation/Device.h"
#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/export/MetricsTables.h"
#include "tools/export/SessionExtraction.h"
#include "tools/reporting/tests/support/RecordedSessions.h"

namespace kzr::test {
namespace {

using namespace kzr::tools;
using namespace kzr::tools::exporter;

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

// The own database's tables of per-node samples, as the schema defines them
// (a metrics table with a Node_Seq column): not the export's own list.
std::vector<std::string> NodeMetricsTables() {
  const std::string script = ReadFile(SourceDir() + "/data/sql/kzr_schema.sql");
  std::vector<std::string> tables;
  const std::regex create(R"(CREATE TABLE\s+(\w+_Metrics)\s*\(([^;]*)\);)", std::regex::icase);
  for (auto it = std::sregex_iterator(script.begin(), script.end(), create); it != std::sregex_iterator(); ++it) {
    if (std::regex_search((*it)[2].str(), std::regex(R"(\bNode_Seq\b)"))) tables.push_back((*it)[1]);
  }
  return tables;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Json(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + Json(texts[i]);
  return out + "]";
}

// What the service's pages show for one tree node.
struct ShownNode {
  int32_t seq = 0;
  std::string key, label;
  int32_t status = 0, analysisId = 0, actionId = 0;
  std::map<std::string, std::string> analysis, action;  // by language
  std::vector<std::string> inventory;
};

struct Shown {
  std::vector<ShownNode> nodes;
  std::vector<std::string> staticAnalysis;
};

void Collect(GenericObject& node, std::vector<ShownNode>& out) {
  ShownNode n;
  n.seq = node.GetNodeSeq();
  n.key = node.GetNodeKey();
  n.label = node.GetTreeLabel();
  n.status = node.GetStatus();
  n.analysisId = node.GetAnalysisMsgId();
  n.actionId = node.GetActionMsgId();
  if (auto* device = dynamic_cast<Device*>(&node)) n.inventory = device->GetConfigDetails();
  out.push_back(n);
  for (GenericObject* child : node.GetChildren()) {
    if (child != nullptr) Collect(*child, out);
  }
}

// The message texts as the status page's answer gives them, in both languages.
void CollectTexts(GenericObject& node, std::map<int32_t, ShownNode*>& bySeq, const std::string& language) {
  ShownNode* n = bySeq[node.GetNodeSeq()];
  n->analysis[language] = node.GetAnalysisMessage();
  n->action[language] = node.GetActionMessage();
  for (GenericObject* child : node.GetChildren()) {
    if (child != nullptr) CollectTexts(*child, bySeq, language);
  }
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class RecordedSessionTest : public RecordingTest {
 protected:
  // Replaces the message rows of the own database with those of `language`.
  static void LoadMessages(const std::string& language) {
    Own("DELETE FROM Analysis_Message");
    Own("DELETE FROM Action_Message");
    const std::string folder = SourceDir() + "/data/lang/" + language;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".sql") continue;
      std::istringstream lines(ReadFile(entry.path().string()));
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("INSERT INTO ", 0) == 0) Own(line);
      }
    }
  }
};

TEST_F(RecordedSessionTest, AStoredSessionExportsEveryTreeNodeThatHasSamples) {
  // Processor load that rises to a bottleneck, so that the last sample has
  // warnings and actions to show.
  std::vector<SampleValues> samples;
  for (int64_t busy : {12, 37, 55, 92, 95, 97}) {
    samples.push_back({{kCpuBusyOid0, busy}, {kCpuBusyOid1, busy}, {kCpuBusyTotalOid, busy}});
  }
  Shown shown;
  const RecordedSession session =
      Record(kFixedServer, "srv&export", samples, kStart, [&](ServerDevice& server, size_t sample) {
        if (sample + 1 != samples.size()) return;
        Collect(server, shown.nodes);
        server.GetConfigSummary(shown.staticAnalysis);
        std::map<int32_t, ShownNode*> bySeq;
        for (ShownNode& n : shown.nodes) bySeq[n.seq] = &n;
        CollectTexts(server, bySeq, "en");
        LoadMessages("ja");
        CollectTexts(server, bySeq, "ja");
        LoadMessages("en");
      });
  ASSERT_EQ(session.sampleTimes.size(), samples.size());
  // Every storage family recorded its devices.
  for (const char* table : {"IDE_Controller_Metrics", "IDE_Channel_Metrics", "ATA_Array_Metrics", "ATA_Disk_Metrics",
                            "SCSI_Drive_Metrics", "FC_HBA_Metrics", "RA_Drive_Metrics", "RA_Logical_Drive_Metrics"}) {
    EXPECT_GT(Count(table), 0) << table;
  }

  ScopedRecordedMessages messages;
  auto previous = SetProgramEndHandler([](int) { throw std::runtime_error("program ended"); });
  ExportState state(Language::kEnglish);
  state.SelServerId = session.serverId;
  state.SelServerName = "SRV<EXPORT>";
  state.SelCfgTime = FormatDate(session.cfgTime);
  state.SelAnalysisSamples = 3;
  state.SelSampleSeconds = 60;
  state.SelSchemaVersion = "2";
  state.RangeStart = FormatDate(session.start);
  state.RangeEnd = FormatDate(session.end);
  TempDir dir;
  state.OutputPath = dir.File("recorded.xml");
  auto db = Connect();
  ExtractSession(state, *db);
  SetProgramEndHandler(previous);
  ASSERT_TRUE(state.MetricsOk);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);  // the completion message alone

  // The tree: every node the service stored, and the ones with a row of
  // samples (the server-level nodes in Server_Metrics, the others in a
  // table of per-node samples) at each sample time.
  const std::string where = "Server_Id = '" + session.serverId + "' AND Cfg_Time = '" + session.cfgTime + "'";
  const std::vector<std::string> treeSeqs = OwnRows("SELECT Node_Seq FROM Node_Cfg WHERE " + where);
  const std::vector<std::string> treeIds = OwnRows("SELECT Node_Id FROM Node_Cfg WHERE " + where);
  ASSERT_EQ(treeSeqs.size(), shown.nodes.size());
  std::set<std::string> serverLevel;
  for (size_t i = 0; i < treeIds.size(); ++i) {
    for (const MetricsTable& node : ServerLevelNodes()) {
      if (Upper(treeIds[i]) == node.inventoryId) serverLevel.insert(treeSeqs[i]);
    }
  }
  ASSERT_EQ(serverLevel.size(), ServerLevelNodes().size());
  const std::vector<std::string> tables = NodeMetricsTables();
  std::map<std::string, std::string> tableOf;  // node -> its table of samples
  std::vector<std::set<std::string>> sampled(session.sampleTimes.size(), serverLevel);
  for (size_t s = 0; s < session.sampleTimes.size(); ++s) {
    for (const std::string& table : tables) {
      for (const std::string& seq : OwnRows("SELECT Node_Seq FROM " + table + " WHERE " + where +
                                            " AND Sample_Time = '" + session.sampleTimes[s] + "'")) {
        sampled[s].insert(seq);
        tableOf[seq] = table;
      }
    }
  }
  for (const std::string& seq : sampled.back()) {
    EXPECT_NE(std::find(treeSeqs.begin(), treeSeqs.end(), seq), treeSeqs.end()) << "node " << seq;
  }

  xmlDoc* doc = xmlReadFile(state.OutputPath.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNode* root = xmlDocGetRootElement(doc);
  std::set<std::string> inventoryKeys;
  for (xmlNode* node : Children(Children(root, "Inventory").at(0), "Node")) {
    inventoryKeys.insert(Text(Children(node, "Key").at(0)));
  }
  EXPECT_EQ(inventoryKeys, std::set<std::string>(treeSeqs.begin(), treeSeqs.end()));
  const std::vector<xmlNode*> written = Children(Children(root, "Metrics").at(0), "Sample");
  ASSERT_EQ(written.size(), session.sampleTimes.size());
  for (size_t s = 0; s < written.size(); ++s) {
    std::set<std::string> keys;
    for (xmlNode* node : Children(written[s], "Node")) {
      keys.insert(Text(Children(node, "Key").at(0)));
      // Seven children; one graph line per data line.
      int children = 0;
      for (xmlNode* c = node->children; c != nullptr; c = c->next) children += c->type == XML_ELEMENT_NODE;
      EXPECT_EQ(children, 7);
      const std::string data = Text(Children(node, "Data").at(0)), graph = Text(Children(node, "Graph").at(0));
      size_t dataLines = 0, graphLines = 0;
      for (size_t p = data.find("#('"); p != std::string::npos; p = data.find("#('", p + 1)) ++dataLines;
      for (size_t p = graph.find("#("); p != std::string::npos; p = graph.find("#(", p + 1)) ++graphLines;
      EXPECT_GT(dataLines, 0u);
      EXPECT_EQ(dataLines, graphLines);
    }
    // Every tree node with a row of this sample, and nothing else.
    EXPECT_EQ(keys, sampled[s]) << "sample " << s + 1;
  }
  EXPECT_EQ(Text(Children(Children(root, "RecordedSessionInfo").at(0), "ServerName").at(0)), " SRV<EXPORT> ");
  xmlFreeDoc(doc);

  // Kept for the replay's browser tests.
  if (const char* copy = std::getenv("KZR_EXPORTED_SESSION_COPY")) {
    std::filesystem::copy_file(state.OutputPath, copy, std::filesystem::copy_options::overwrite_existing);
  }
  const char* pages = std::getenv("KZR_EXPORTED_SESSION_PAGES");
  if (pages == nullptr) return;
  // Each sampled node's table as the file labels it: its stored status (none
  // for a table without status columns) and the recorded values of its
  // counters (its graph: the last 25 of the session, oldest first).
  auto tableOfNode = [&](const std::string& seq, const std::string& id) -> const MetricsTable* {
    for (const MetricsTable& node : ServerLevelNodes()) {
      if (node.inventoryId == Upper(id)) return &node;
    }
    for (const MetricsTable& t : DeviceMetricsTables()) {
      if (tableOf.count(seq) != 0 && t.table == tableOf[seq]) return &t;
    }
    return nullptr;
  };
  auto rowsOf = [&](const MetricsTable& table, const std::string& seq) {
    return " WHERE " + where + (table.inventoryId.empty() ? " AND Node_Seq = " + seq : "");
  };
  auto storedStatus = [&](const std::string& seq, const std::string& id) -> std::string {
    const MetricsTable* table = tableOfNode(seq, id);
    if (table == nullptr || table->statusPrefix.empty()) return "null";
    const std::vector<std::string> status =
        OwnRows("SELECT " + table->statusPrefix + "_Performance FROM " + table->table + rowsOf(*table, seq) +
                " AND Sample_Time = '" + session.sampleTimes.back() + "'");
    return status.size() == 1 ? status[0] : "null";
  };
  auto counters = [&](const std::string& seq, const std::string& id) {
    const MetricsTable* table = tableOfNode(seq, id);
    std::string out = "[";
    for (size_t c = 0; table != nullptr && c < table->counters.size(); ++c) {
      std::vector<std::string> values = OwnRows("SELECT " + table->counters[c].first + " FROM " + table->table +
                                                rowsOf(*table, seq) + " ORDER BY Sample_Time");
      if (values.size() > 25) values.erase(values.begin(), values.end() - 25);
      out += std::string(c ? ", " : "") + "{\"name\": " + Json(table->counters[c].second) +
             ", \"values\": " + Json(values) + "}";
    }
    return out + "]";
  };
  std::ofstream json(pages, std::ios::binary | std::ios::trunc);
  json << "{\n  \"server\": " << Json(state.SelServerName)
       << ",\n  \"sampleTime\": " << Json(FormatDate(session.sampleTimes.back()))
       << ",\n  \"sessionEnd\": " << Json(state.RangeEnd) << ",\n  \"staticAnalysis\": " << Json(shown.staticAnalysis)
       << ",\n  \"nodes\": [";
  for (size_t i = 0; i < shown.nodes.size(); ++i) {
    const ShownNode& n = shown.nodes[i];
    const std::string seq = std::to_string(n.seq);
    const std::string stored = sampled.back().count(seq) ? storedStatus(seq, n.key) : "null";
    // What the service showed is what it stored.
    if (stored != "null") {
      EXPECT_EQ(stored, std::to_string(n.status)) << "node " << seq;
    }
    json << (i ? "," : "") << "\n    {\"seq\": " << Json(seq) << ", \"key\": " << Json(n.key)
         << ", \"label\": " << Json(n.label) << ", \"sampled\": " << (sampled.back().count(seq) ? "true" : "false")
         << ", \"status\": " << n.status << ", \"storedStatus\": " << stored << ", \"analysisId\": " << n.analysisId
         << ", \"actionId\": " << n.actionId << ",\n     \"analysis\": {\"en\": " << Json(n.analysis.at("en"))
         << ", \"ja\": " << Json(n.analysis.at("ja")) << "}, \"action\": {\"en\": " << Json(n.action.at("en"))
         << ", \"ja\": " << Json(n.action.at("ja")) << "},\n     \"inventory\": " << Json(n.inventory)
         << ",\n     \"counters\": " << counters(seq, n.key) << "}";
  }
  json << "\n  ]\n}\n";
  ASSERT_TRUE(json.good());
}

}  // namespace
}  // namespace kzr::test
