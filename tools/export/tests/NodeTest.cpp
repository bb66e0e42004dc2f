/*
 * Checks the text that WriteNode produces for a metrics node, and the errors raised on the way.
 * The table of counter slots outlives a single call, so repeated calls with the same table name,
 * node key and column extend one counter's history, from which the data line and the graph line
 * are worked out. A test therefore sizes the slot table and sets CurrentTable before it writes a
 * node. Message boxes are recorded and the end of the program becomes an exception, so fatal paths
 * can be checked within the test process.
 */
#include <gtest/gtest.h>

#include "tools/common/Messages.h"
#include "tools/export/MetricNodes.h"
#include "tools/export/MetricsTables.h"

using namespace kzr::tools;
using namespace kzr::tools::exporter;

namespace {

// Thrown in place of ending the process, so that EXPECT_THROW can catch a fatal error and the test
// can go on to read the recorded boxes.
struct ProgramEnded {
  int status;
};

class NodeTest : public ::testing::Test {
 protected:
  NodeTest() : state(Language::kEnglish) {
    // Five samples bound the minimum, maximum and average only; the graph keeps its own window of
    // 25 points.
    state.SelAnalysisSamples = 5;
    m_previous = SetProgramEndHandler([](int status) { throw ProgramEnded{status}; });
  }
  // The handler is shared by the whole process, so the earlier one is put back; otherwise later
  // tests would run with this one.
  ~NodeTest() override { SetProgramEndHandler(m_previous); }

  // The data line and the graph line of a one-counter node after `value`.
  std::pair<std::string, std::string> Add(const std::string& value, const std::string& key = "7") {
    // WriteNode appends to MetricsText. Without the clear, the searches below would find the lines
    // of an earlier call. The history is in `table` and is not lost here.
    state.MetricsText.clear();
    kzr::db::Recordset row({"Bytes_Per_Sec"}, {{value}});
    WriteNode(state, key, "Bytes_Per_Sec", "Bytes/Sec", row, table);
    const std::string& t = state.MetricsText;
    // "#('" opens a data line. A plain "#(" would match that line too, so the search for the graph
    // line starts only at the Graph tag. Both lines are cut before their CR LF.
    const size_t d = t.find("#('");
    const size_t g = t.find("#(", t.find("<Graph>"));
    return {t.substr(d, t.find("\r\n", d) - d), t.substr(g, t.find("\r\n", g) - g)};
  }

  ExportState state;
  StatisticsTable table;
  ScopedRecordedMessages messages;

 private:
  std::function<void(int)> m_previous;
};

}  // namespace

TEST_F(NodeTest, FirstValueAndTheWindows) {
  state.CurrentTable = "PCI_Bus_Metrics";
  table.Size(2);
  // The first value: minimum, maximum and average are the value; one point.
  EXPECT_EQ(Add("2.5"),
            std::make_pair(std::string("#('Bytes/Sec','2.5','2.5','2.5','2.5','10',val)"), std::string("#(25)")));
  // Statistics over the last 5 values, the graph over the last 25.
  for (int v = 2; v <= 5; ++v) Add(std::to_string(v));
  // The window now holds 2, 3, 4, 5 and 6: minimum 2, average 20 / 5 = 4. The peak 6 gives the
  // factor 10.
  EXPECT_EQ(Add("6").first, "#('Bytes/Sec','6','2','6','4','10',val)");  // 2.5 has left the statistics
  std::pair<std::string, std::string> lines;
  for (int v = 7; v <= 26; ++v) lines = Add(std::to_string(v));
  // 26 values: the oldest point (2.5) has gone; the peak 26 gives the factor 1.
  EXPECT_EQ(lines.second, "#(2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26)");
  // The statistics cover 22 to 26, with the average 120 / 5 = 24, while the graph still goes back
  // to 2.
  EXPECT_EQ(lines.first, "#('Bytes/Sec','26','22','26','24','1',val)");
}

// The factor comes from the largest value in the graph and applies to every point, while the
// statistics stay unscaled. For 5000 and 49 the peak gives 0.01, so the points are 50 and 0.49,
// which rounds to 0; the average is 5049 / 2 = 2524.5. A graph of zeros keeps the factor 1.
TEST_F(NodeTest, ScaleFactorsOfTheGraphWindow) {
  struct Case {
    std::vector<std::string> values;
    std::string data, graph;
  } cases[] = {
      {{"10"}, "#('Bytes/Sec','10','10','10','10','10',val)", "#(100)"},
      {{"100"}, "#('Bytes/Sec','100','100','100','100','1',val)", "#(100)"},
      {{"0", "0", "0"}, "#('Bytes/Sec','0','0','0','0','1',val)", "#(0,0,0)"},
      {{"5000", "49"}, "#('Bytes/Sec','49','49','5000','2524.5','0.01',val)", "#(50,0)"},
      {{"1", "2", "2"}, "#('Bytes/Sec','2','1','2','1.6667','10',val)", "#(10,20,20)"},
      {{"0.00007"}, "#('Bytes/Sec','0.00007','0.00007','0.00007','0.00007','100000',val)", "#(7)"},
  };
  int node = 0;
  for (const Case& c : cases) {
    // There is one usable slot and each case brings a new key, so sizing again has to empty the
    // slot; a leftover counter would make the next case fatal.
    table.Size(1);
    state.CurrentTable = "NIC_Metrics";
    std::pair<std::string, std::string> lines;
    const std::string key = std::to_string(++node);
    for (const std::string& v : c.values) lines = Add(v, key);
    EXPECT_EQ(lines.first, c.data) << c.values.front();
    EXPECT_EQ(lines.second, c.graph) << c.values.front();
  }
}

// The row has 15 counter columns but the nodes need 21 slots, because some columns appear under
// more than one node. The node key is part of the slot key, which keeps their histories apart.
// Status columns take no slot.
TEST_F(NodeTest, ServerLevelNodesKeepSeparateCounters) {
  table.Size(21);
  state.CurrentTable = "Server_Metrics";
  std::vector<std::string> names, values;
  for (const char* prefix : {"Server", "Processor", "Memory", "NIC", "Storage", "PCI"}) {
    for (const char* suffix : {"_Performance", "_Message", "_Action", "_Subtree_Status"}) {
      names.push_back(std::string(prefix) + suffix);
      values.push_back("1");
    }
  }
  for (const char* c :
       {"Average_Processor_Busy", "Available_KBytes", "Page_Faults_Per_Sec", "NIC_Bytes_Per_Sec",
        "Storage_Bytes_Per_Sec", "PCI_Bytes_Per_Sec", "Processor_Queue_Length", "Context_Switches_Per_Sec",
        "Interrupts_Per_Sec", "Page_Reads_Per_Sec", "Pages_Input_Per_Sec", "Hard_Page_Fault_Pct",
        "NIC_Bytes_Sent_Per_Sec", "NIC_Bytes_Received_Per_Sec", "Storage_Transfers_Per_Sec"}) {
    names.push_back(c);
    values.push_back("40");
  }
  std::vector<std::optional<std::string>> row(values.begin(), values.end());
  kzr::db::Recordset rs(names, {row});
  int key = 1;
  for (const MetricsTable& node : ServerLevelNodes()) {
    // Keys count from 1 in the order of ServerLevelNodes. The first node fills slots 0 to 5, so
    // the second starts at slot 6.
    WriteNode(state, std::to_string(key++), node.ColumnList(), node.LabelList(), rs, table);
  }
  // 21 counters fill exactly the 21 usable slots: the same column of SERVER
  // and CPU is two counters.
  int used = 0;
  for (const CounterSlot& s : table.Slots()) used += s.key.empty() ? 0 : 1;
  EXPECT_EQ(used, 21);
  EXPECT_EQ(table.Slots()[0].key, "Server_Metrics.1.Average_Processor_Busy");
  EXPECT_EQ(table.Slots()[6].key, "Server_Metrics.2.Average_Processor_Busy");
  EXPECT_TRUE(table.Slots()[21].key.empty());  // the last slot is never used
  EXPECT_TRUE(messages.Boxes().shown.empty());
}

// A missing status column and a null one are written differently: without the column the tag is an
// empty element, TStatus is -1 and the analysis names a fixed message of the table; with a null
// value the tags stand with nothing between them.
TEST_F(NodeTest, NodesWithoutStatusColumnsAndNulls) {
  table.Size(14);
  for (const char* t : {"RA_Logical_Drive_Metrics", "FC_Logical_Drive_Metrics"}) {
    state.CurrentTable = t;
    state.MetricsText.clear();
    kzr::db::Recordset row({"Reads_Per_Sec"}, {{std::string("3")}});
    WriteNode(state, "12", "Reads_Per_Sec", "Reads/Sec", row, table);
    const std::string message = std::string(t) == "RA_Logical_Drive_Metrics" ? "4600" : "5302";
    EXPECT_EQ(state.MetricsText,
              "      <Node>\r\n         <Key>12</Key>\r\n         <Status/>\r\n         <Analysis><![CDATA[<!=Ana" +
                  message + "=KZRSTRINGS><!/Ana" + message +
                  ">]]></Analysis>\r\n         <Action/>\r\n         <TStatus>-1</TStatus>\r\n         <Data>\r\n"
                  "            #('Reads/Sec','3','3','3','3','10',val)\r\n         </Data>\r\n         <Graph>\r\n"
                  "            #(30)\r\n         </Graph>\r\n      </Node>\r\n");
  }
  // Null status values are written as nothing between the tags.
  state.CurrentTable = "NIC_Metrics";
  state.MetricsText.clear();
  kzr::db::Recordset row({"NIC_Performance", "NIC_Message", "NIC_Action", "NIC_Subtree_Status", "Bytes_Sent_Per_Sec"},
                         {{std::nullopt, std::nullopt, std::string("3101"), std::string("2"), std::nullopt}});
  // Columns and labels are paired by position. The null message leaves "Ana" without a number, and
  // the null counter is written as 0.
  WriteNode(state, "5", "NIC_Performance, NIC_Message, NIC_Action, NIC_Subtree_Status, Bytes_Sent_Per_Sec",
            "Status, Analysis, Action, TStatus, Bytes Sent/Sec", row, table);
  EXPECT_NE(state.MetricsText.find("<Status></Status>\r\n         <Analysis><![CDATA[<!=Ana=KZRSTRINGS><!/Ana>]]>"
                                   "</Analysis>\r\n         <Action><![CDATA[<!=Act3101=KZRSTRINGS><!/Act3101>]]>"
                                   "</Action>\r\n         <TStatus>2</TStatus>\r\n         <Data>\r\n"
                                   "            #('Bytes Sent/Sec','0',"),
            std::string::npos)
      << state.MetricsText;
}

// The first key takes the only usable slot, so the same column under a second key finds none. Two
// boxes come before the end: the error with its code, then the notice that the program stops.
TEST_F(NodeTest, ACounterWithoutASlotIsFatal) {
  table.Size(1);
  state.CurrentTable = "NIC_Metrics";
  Add("1", "1");
  EXPECT_THROW(Add("1", "2"), ProgramEnded);
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "Error Code: 113\nError occured to locate NIC_Metrics.2.Bytes_Per_Sec");
  EXPECT_EQ(messages.Boxes().shown[0].title, "Pullita");
  EXPECT_EQ(messages.Boxes().shown[1].text, "Fatal Error occured! Pullita application will be terminated!");
  EXPECT_EQ(messages.Boxes().shown[1].icon, MessageIcon::kCritical);
}

// With the last argument false there is one box and the call returns. With true the closing notice
// follows, taken from the string table of the state's language.
TEST_F(NodeTest, ReportFatalErrorReturnsWhenNotFatal) {
  ReportFatalError(state, 107, "Unable", false);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "Error Code: 107\nUnable");
  ExportState ja(Language::kJapanese);
  EXPECT_THROW(ReportFatalError(ja, 100, "x", true), ProgramEnded);
  EXPECT_EQ(messages.Boxes().shown.back().text, ja.Strings.Get(164));
  EXPECT_EQ(FormatDate("2003-09-02 19:43:28"), "09/02/2003 07:43:28 PM");
}
