#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/export/MetricNodes.h"
#include "tools/export/MetricsTables.h"
#include "tools/export/RecordedFileWriter.h"

using namespace kzr::tools;
using namespace kzr::tools::exporter;
using kzr::test::ReadFile;
using kzr::test::TempDir;

namespace {

struct ProgramEnded {
  int status;
};

class WriterTest : public ::testing::Test {
 protected:
  WriterTest() {
    m_previous = SetProgramEndHandler([](int status) { throw ProgramEnded{status}; });
  }
  ~WriterTest() override { SetProgramEndHandler(m_previous); }
  ScopedRecordedMessages messages;
  TempDir dir;

 private:
  std::function<void(int)> m_previous;
};

// A fixed session with every text that needs care: markup in the plain
// values, "]]>" in the stored texts, a tree without a last line break.
void FillHeader(ExportState& s) {
  s.SelServerId = "42";
  s.SelServerName = "WEB<01> & <Sample>";
  s.SelServerIP = "10.0.0.5";
  s.SelSerialNo = "SN&1";
  s.SelCfgTime = FormatDate("2003-09-02 19:43:28");
  s.SelAnalysisSamples = 2;
  s.SelSampleSeconds = 60;
  s.RangeStart = FormatDate("2003-09-02 19:44:28");
  s.RangeEnd = FormatDate("2003-09-02 19:46:28");
  s.SelSchemaVersion = "2.0";
  s.SessionInfoText = BuildSessionInfoText(s);
  s.ConfigurationText =
      BuildConfigurationText("\"root\",  0, \"1\",  \"WEB01\",  1 \n\"1\",  1, \"1-CPU-0\",  \"Processor ]]> 0\",  1 ");
  s.StaticAnalysisText = BuildStaticAnalysisText("Memory low<br>Add modules & check<BR>ends ]]> here");
  std::vector<std::string> nodes;
  const char* ids[] = {"SERVER", "CPU", "MEM", "NIC", "STORAGE", "PCISUBSYSTEM", "NIC-NA-0", "RA-LD-0"};
  for (int i = 0; i < 8; ++i) {
    nodes.push_back(InventoryNodeText(std::to_string(i + 1), ids[i], std::string("Node ") + ids[i],
                                      i == 6 ? "Model: \"KD1\")<br>Speed & \"duplex\" ]]> end" : "Inventory"));
  }
  s.InventoryText = BuildInventoryText(nodes);
}

kzr::db::Recordset ServerRow(int base) {
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> values;
  for (const MetricsTable& node : ServerLevelNodes()) {
    for (const char* suffix : {"_Performance", "_Message", "_Action", "_Subtree_Status"}) {
      names.push_back(node.statusPrefix + suffix);
      values.push_back(std::string(suffix) == "_Message" ? "100" : "1");
    }
    for (const auto& c : node.counters) {
      names.push_back(c.first);
      values.push_back(std::to_string(base + static_cast<int>(names.size())));
    }
  }
  return kzr::db::Recordset(names, {values});
}

void WriteSession(ExportState& s) {
  FillHeader(s);
  ASSERT_TRUE(OpenXmlFile(s));
  s.MetricsText = std::string("<Metrics>") + kCrLf;
  WriteXmlLine(s);
  StatisticsTable serverTable, nicTable, ldTable;
  serverTable.Size(21);
  nicTable.Size(2);
  ldTable.Size(7);
  const char* times[] = {"2003-09-02 19:44:28", "2003-09-02 19:45:28"};
  for (int sample = 0; sample < 2; ++sample) {
    BeginSample(s, FormatDate(times[sample]));
    s.CurrentTable = "Server_Metrics";
    kzr::db::Recordset row = ServerRow(sample * 1000);
    int key = 1;
    for (const MetricsTable& node : ServerLevelNodes()) {
      WriteNode(s, std::to_string(key++), node.ColumnList(), node.LabelList(), row, serverTable);
    }
    const MetricsTable& nic = DeviceMetricsTables()[0];
    s.CurrentTable = nic.table;
    kzr::db::Recordset nicRow({"NIC_Performance", "NIC_Message", "NIC_Action", "NIC_Subtree_Status",
                               "Bytes_Sent_Per_Sec", "Bytes_Received_Per_Sec"},
                              {{"2", "3101", "3201", "2", sample == 0 ? "5000" : "49", "0.0004"}});
    WriteNode(s, "7", nic.ColumnList(), nic.LabelList(), nicRow, nicTable);
    if (sample == 1) {
      const MetricsTable& ld = DeviceMetricsTables()[4];
      s.CurrentTable = ld.table;
      kzr::db::Recordset ldRow({"Reads_Per_Sec", "Writes_Per_Sec", "Read_Bytes_Per_Sec", "Write_Bytes_Per_Sec",
                                "Sec_Per_Read", "Sec_Per_Write", "Queue_Length"},
                               {{"1.5", "2", "1024", "2048", "0.005", "0.0125", "0"}});
      WriteNode(s, "8", ld.ColumnList(), ld.LabelList(), ldRow, ldTable);
    }
    EndSample(s);
    WriteXmlLine(s);
  }
  s.MetricsText = std::string(kCrLf) + "</Metrics>" + kCrLf;
  WriteXmlLine(s);
  CloseXmlFile(s);
}

std::string Golden(const std::string& name) { return kzr::test::SourceDir() + "/tools/export/tests/golden/" + name; }

// Text of the first element of that name below `node`.
xmlNode* Find(xmlNode* node, const char* name) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    if (xmlNode* inner = Find(n->children, name)) return inner;
  }
  return nullptr;
}

std::string Content(xmlNode* node) {
  xmlChar* c = xmlNodeGetContent(node);
  std::string out = c != nullptr ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return out;
}

}  // namespace

TEST_F(WriterTest, WritesTheGoldenFileInEachLanguage) {
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    ExportState s(language);
    s.OutputPath = dir.File("session.xml");
    WriteSession(s);
    const std::string written = ReadFile(s.OutputPath);
    if (kzr::test::UpdateGolden()) kzr::test::WriteFile(Golden("session.xml"), written);
    EXPECT_EQ(written, ReadFile(Golden("session.xml")));
    EXPECT_TRUE(messages.Boxes().shown.empty());
  }
}

TEST_F(WriterTest, TheFileParsesWithoutNetworkOrEntitiesAndKeepsItsTexts) {
  ExportState s(Language::kEnglish);
  s.OutputPath = dir.File("session.xml");
  WriteSession(s);
  xmlDoc* doc = xmlReadFile(s.OutputPath.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNode* root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "KZR_Logged_Server_Info");
  EXPECT_EQ(Content(Find(root, "ServerName")), " WEB<01> & <Sample> ");
  EXPECT_EQ(Content(Find(root, "ServerSerialNo")), " SN&1 ");
  EXPECT_EQ(Content(Find(root, "CfgTime")), " 09/02/2003 07:43:28 PM ");
  // (A parser reads every CR LF as LF.)
  EXPECT_EQ(Content(Find(root, "Configuration")),
            "\n\n\"root\",  0, \"1\",  \"WEB01\",  1 \n\"1\",  1, \"1-CPU-0\",  \"Processor ]] > 0\",  1 \n");
  EXPECT_EQ(Content(Find(root, "StaticAnalysis")), "\n\nMemory low#Break#Add modules # check<BR>ends ]] > here\n\n");
  const std::string inventory = Content(Find(root, "Inventory"));
  EXPECT_NE(inventory.find("Model: \"KD1\\\")#Break#Speed # \"duplex\" ]] > end\n      "), std::string::npos);
  // The sections the reader cuts out by their tags are where it looks.
  const std::string text = ReadFile(s.OutputPath);
  EXPECT_EQ(text.find("<Sample>"), text.find("   <Sample>\r\n") + 3);
  EXPECT_TRUE(text.ends_with("\r\n\r\n</KZR_Logged_Server_Info>\r\n\r\n"));
  xmlFreeDoc(doc);
}

TEST_F(WriterTest, AMissingFolderIsReportedAndNothingIsWritten) {
  ExportState s(Language::kEnglish);
  FillHeader(s);
  s.OutputPath = dir.File("no-such-folder/session.xml");
  EXPECT_FALSE(OpenXmlFile(s));
  EXPECT_TRUE(s.OutputPathNotFound);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text,
            "The file " + s.OutputPath +
                " could not be created, make sure the specified drive and folder exist or mapped to your system");
  EXPECT_EQ(messages.Boxes().shown[0].title, "");
  EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kCritical);
  EXPECT_FALSE(std::filesystem::exists(s.OutputPath));
}

TEST_F(WriterTest, AFailedWriteEndsTheProgram) {
  ExportState s(Language::kEnglish);
  FillHeader(s);
  s.OutputPath = "/dev/full";  // every write fails: no space left
  EXPECT_THROW(OpenXmlFile(s), ProgramEnded);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].title, "System Error Occurred");
  EXPECT_NE(messages.Boxes().shown[0].text.find(
                "\n\nPlease take appropriate action to correct the problem and run Pullita Tool again."),
            std::string::npos);
  EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kInformation);
}

// A fatal error in the middle of an export ends the program through exit(),
// which unwinds nothing: the file that was named keeps its content, and the
// half-written temporary file beside it goes too.
TEST_F(WriterTest, AProgramThatEndsDuringAnExportLeavesTheNamedFileAsItWas) {
  kzr::test::WriteFile(dir.File("kept.xml"), "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetProgramEndHandler({});
    ExportState s(Language::kEnglish);
    FillHeader(s);
    s.OutputPath = dir.File("kept.xml");
    if (!OpenXmlFile(s)) _exit(3);
    s.MetricsText = std::string("<Metrics>") + kCrLf;
    WriteXmlLine(s);
    if (std::distance(std::filesystem::directory_iterator(dir.Path()), {}) != 2) _exit(4);  // and the temporary one
    ReportFatalError(s, 113, "Error occured to locate x", true);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(dir.File("kept.xml")), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(WriterTexts, EscapesAndSubstitutions) {
  struct Case {
    std::string in, element, cdata;
  } cases[] = {
      {"a<b>&c", "a&lt;b&gt;&amp;c", "a<b>&c"},
      {"x]]>y]]]>z", "x]]&gt;y]]]&gt;z", "x]] >y]]] >z"},
      {std::string("bad\x01\x1f\tok", 8), "bad\tok", "bad\tok"},
      {"\xff", "\xef\xbf\xbd", "\xef\xbf\xbd"},  // invalid UTF-8 replaced
      {"日本語", "日本語", "日本語"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElementText(c.in), c.element) << c.in;
    EXPECT_EQ(CDataText(c.in), c.cdata) << c.in;
  }
  // Only lower-case "<br>" is a line-break tag; a '"' not before ')' stays.
  EXPECT_EQ(InventoryNodeText("3", "ID", "Name", "a&b<br><BR>\"x\")\""),
            "   <Node>\r\n      <Key>3</Key>\r\n      <NodeId><![CDATA[ID]]></NodeId>\r\n"
            "      <NodeName><![CDATA[Name]]></NodeName>\r\n"
            "      <InventoryData><![CDATA[a#b#Break#<BR>\"x\\\")\"\r\n      ]]></InventoryData>\r\n   </Node>\r\n");
  EXPECT_EQ(BuildConfigurationText("line\n"), "<Configuration>\r\n<![CDATA[\r\nline\n]]>\r\n</Configuration>\r\n");
}
