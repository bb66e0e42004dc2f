#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>

#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/export/SessionExtraction.h"

using namespace kzr::tools;
using namespace kzr::tools::exporter;
using kzr::test::DbFixture;
using kzr::test::ReadFile;

namespace {

struct ProgramEnded {
  int status;
};

std::unique_ptr<DbFixture> g_db;

void Exec(kzr::db::Connection& db, const std::string& sql) {
  kzr::db::Error err = db.Execute(sql);
  ASSERT_FALSE(err.Failed()) << sql << ": " << err.description;
}

std::string Q(const std::string& text) { return "'" + text + "'"; }

// A recorded session as the service writes it: times as sortable literals.
void StoreSession(kzr::db::Connection& db, const std::string& server, const std::string& cfg, bool withPci,
                  bool withTree) {
  Exec(db, "INSERT INTO Recorded_Session(Server_Id, Session_Start, Session_End, Cfg_Time, Sample_Seconds, "
           "Analysis_Samples, Schema_Version) Values(" + Q(server) + ", '2003-09-02 19:44:28', "
           "'2003-09-02 19:46:28', " + Q(cfg) + ", 60, 2, 2)");
  if (withTree) {
    Exec(db, "INSERT INTO Cfg_Tree(Server_Id, Cfg_Time, Cfg_Tree) Values(" + Q(server) + ", " + Q(cfg) +
                 ", '\"root\",  0, \"1\",  \"WEB<01>\",  1 \n\"1\",  1, \"1-NA-0\",  \"Card ]]> 0\",  1 \n')");
  }
  Exec(db, "INSERT INTO Server_Cfg(Server_Id, Cfg_Time, Server_Name, Static_Analysis) Values(" + Q(server) + ", " +
               Q(cfg) + ", 'WEB<01>', 'Memory low<br>Add & check')");
  const char* ids[] = {"server", "Cpu", "MEM", "NIC", "STORAGE", "PCISubsystem", "NIC-NA-0", "", "NIC-NA-0-PT-0",
                       "PCI-BUS-1"};
  for (int i = 0; i < 10; ++i) {
    if (i == 7 || (!withPci && i == 5)) continue;
    Exec(db, "INSERT INTO Node_Cfg(Server_Id, Cfg_Time, Node_Seq, Node_Id, Node_Name, Cfg_Text) Values(" + Q(server) +
                 ", " + Q(cfg) + ", " + std::to_string(i + 1) + ", " + Q(ids[i]) + ", " + Q(std::string("Name ") + ids[i]) +
                 ", 'Model \"KD1\")<br>& more')");
  }
  const char* times[] = {"2003-09-02 19:44:28", "2003-09-02 19:45:28", "2003-09-02 19:46:28"};
  for (int s = 0; s < 3; ++s) {
    std::string values;
    std::string names;
    for (const char* prefix : {"Server", "Processor", "Memory", "NIC", "Storage", "PCI"}) {
      names += std::string(", ") + prefix + "_Performance, " + prefix + "_Subtree_Status, " + prefix + "_Message, " +
               prefix + "_Action";
      values += ", 1, 2, 100, 0";
    }
    const char* counters[] = {"Average_Processor_Busy", "Interrupts_Per_Sec", "Processor_Queue_Length",
                              "Context_Switches_Per_Sec", "Hard_Page_Fault_Pct", "Pages_Input_Per_Sec",
                              "Page_Faults_Per_Sec", "Page_Reads_Per_Sec", "Available_KBytes", "NIC_Bytes_Per_Sec",
                              "NIC_Bytes_Sent_Per_Sec", "NIC_Bytes_Received_Per_Sec", "Storage_Transfers_Per_Sec",
                              "Storage_Bytes_Per_Sec", "PCI_Bytes_Per_Sec"};
    int n = 0;
    for (const char* c : counters) {
      names += std::string(", ") + c;
      values += ", " + std::to_string((s + 1) * 10 + n++) + ".5";
    }
    Exec(db, "INSERT INTO Server_Metrics(Server_Id, Sample_Time, Cfg_Time" + names + ") Values(" + Q(server) + ", " +
                 Q(times[s]) + ", " + Q(cfg) + values + ")");
    Exec(db, "INSERT INTO NIC_Metrics(Server_Id, Sample_Time, NIC_Id, Cfg_Time, Node_Seq, NIC_Performance, "
             "NIC_Subtree_Status, NIC_Message, NIC_Action, Bytes_Sent_Per_Sec, Bytes_Received_Per_Sec) Values(" +
                 Q(server) + ", " + Q(times[s]) + ", 1, " + Q(cfg) + ", 7, 1, 1, 3100, 3200, " +
                 std::to_string(5000 - s * 2000) + ", 0.25)");
  }
  // A port row whose time has no sample, then rows of later samples.
  for (const char* t : {"2003-09-02 19:44:50", "2003-09-02 19:45:28", "2003-09-02 19:46:28"}) {
    Exec(db, "INSERT INTO NIC_Port_Metrics(Server_Id, Sample_Time, NIC_Id, Port_Id, Cfg_Time, Node_Seq, "
             "Port_Performance, Port_Subtree_Status, Port_Message, Port_Action, Bytes_Sent_Per_Sec, "
             "Bytes_Received_Per_Sec, Send_Utilization, Receive_Utilization) Values(" + Q(server) + ", " + Q(t) +
                 ", 1, 1, " + Q(cfg) + ", 9, 2, 2, 3140, 3240, 100, 200, 1.5, 3)");
  }
  Exec(db, "INSERT INTO PCI_Bus_Metrics(Server_Id, Sample_Time, PCI_Bus_Number, Cfg_Time, Node_Seq, Bus_Performance, "
           "Bus_Subtree_Status, Bus_Message, Bus_Action, Bytes_Per_Sec, PCI_Bus_Utilization_Pct) Values(" + Q(server) +
               ", '2003-09-02 19:45:28', 1, " + Q(cfg) + ", 10, 1, 1, 6200, 0, 1000000, 12.5)");
}

class ExtractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_db = DbFixture::Create(kzr::test::CurrentEngine());
    auto db = DbFixture::Connect(DbFixture::kOwnDsn);
    StoreSession(*db, "42", "2003-09-02 19:43:28", true, true);
    StoreSession(*db, "43", "2003-09-02 19:43:28", false, true);
    StoreSession(*db, "44", "2003-09-02 19:43:28", true, false);
  }
  static void TearDownTestSuite() { g_db.reset(); }

  ExtractTest() : state(Language::kEnglish) {
    m_previous = SetProgramEndHandler([](int status) { throw ProgramEnded{status}; });
    db = DbFixture::Connect(DbFixture::kOwnDsn);
    Choose("42", "09/02/2003 07:44:28 PM", "09/02/2003 07:46:28 PM");
  }
  ~ExtractTest() override { SetProgramEndHandler(m_previous); }

  void Choose(const std::string& server, const std::string& start, const std::string& end) {
    state.SelServerId = server;
    state.SelServerName = "WEB<01>";
    state.SelServerIP = "10.0.0.5";
    state.SelSerialNo = "SN" + server;
    state.SelCfgTime = FormatDate("2003-09-02 19:43:28");
    state.SelAnalysisSamples = 2;
    state.SelSampleSeconds = 60;
    state.SelSchemaVersion = "2";
    state.RangeStart = start;
    state.RangeEnd = end;
    state.OutputPath = dir.File("session-" + server + ".xml");
  }

  kzr::test::TempDir dir;
  ScopedRecordedMessages messages;
  ExportState state;
  std::unique_ptr<kzr::db::Connection> db;

 private:
  std::function<void(int)> m_previous;
};

std::string Golden() { return kzr::test::SourceDir() + "/tools/export/tests/golden/extract.xml"; }

}  // namespace

TEST_F(ExtractTest, ExportsTheWholeSessionAsTheGoldenFile) {
  std::vector<std::pair<int, int>> progress;
  ExtractSession(state, *db, [&](int value, int maximum) { progress.emplace_back(value, maximum); });
  ASSERT_TRUE(state.MetricsOk);
  const std::string written = ReadFile(state.OutputPath);
  if (std::getenv("KZR_UPDATE_GOLDEN") != nullptr) kzr::test::WriteFile(Golden(), written);
  EXPECT_EQ(written, ReadFile(Golden()));
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, -1}}));
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text.rfind("The data extraction process has been completed.\nElapsed Time: ", 0),
            0u);
  xmlDoc* doc = xmlReadFile(state.OutputPath.c_str(), nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr);
  xmlFreeDoc(doc);
  // The port row of 19:44:50 had no sample; the port's later rows are there.
  EXPECT_NE(written.find("<Key>9</Key>"), std::string::npos);
}

TEST_F(ExtractTest, ARangeIncludesBothEnds) {
  Choose("42", "09/02/2003 07:45:28 PM", "09/02/2003 07:46:28 PM");
  ExtractSession(state, *db);
  const std::string written = ReadFile(state.OutputPath);
  EXPECT_EQ(written.find("07:44:28 PM</SampleTime>"), std::string::npos);
  EXPECT_NE(written.find("<SampleTime>09/02/2003 07:45:28 PM</SampleTime>"), std::string::npos);
  EXPECT_NE(written.find("<SampleTime>09/02/2003 07:46:28 PM</SampleTime>"), std::string::npos);
  EXPECT_NE(written.find("<SessionStartTime> 09/02/2003 07:45:28 PM </SessionStartTime>"), std::string::npos);
}

TEST_F(ExtractTest, ARangeWithoutSamplesIsReportedAndWritesNothing) {
  Choose("42", "09/02/2003 08:00:00 PM", "09/02/2003 09:00:00 PM");
  ExtractSession(state, *db);
  EXPECT_FALSE(state.MetricsOk);
  EXPECT_FALSE(std::filesystem::exists(state.OutputPath));
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text,
            "Error Code: 107\nUnable to find any performance data for the selected session!\n"
            "Please select the other recorded session and try again.");
}

TEST_F(ExtractTest, AMissingConfigurationIsFatalBeforeTheFileIsOpened) {
  Choose("44", "09/02/2003 07:44:28 PM", "09/02/2003 07:46:28 PM");
  EXPECT_THROW(ExtractSession(state, *db), ProgramEnded);
  EXPECT_FALSE(std::filesystem::exists(state.OutputPath));
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "Error Code: 100\nNo Server Configuration data found in table: Cfg_Tree");
}

TEST_F(ExtractTest, ServerLevelKeysComeFromEachExportsOwnInventory) {
  ExtractSession(state, *db);
  EXPECT_NE(ReadFile(state.OutputPath).find("<Key>6</Key>"), std::string::npos);
  Choose("43", "09/02/2003 07:44:28 PM", "09/02/2003 07:46:28 PM");
  ExtractSession(state, *db);
  const std::string second = ReadFile(state.OutputPath);
  // No PCISUBSYSTEM node in this inventory: the key is empty, not 6.
  EXPECT_EQ(second.find("<Key>6</Key>"), std::string::npos);
  EXPECT_NE(second.find("<Key></Key>"), std::string::npos);
}

TEST(CompletionMessage, ShowsMinutesOnlyFromSixtySeconds) {
  ExportState s(Language::kEnglish);
  EXPECT_EQ(CompletionMessage(s, 45), "The data extraction process has been completed.\nElapsed Time: 45 seconds");
  EXPECT_EQ(CompletionMessage(s, 59.6),
            "The data extraction process has been completed.\nElapsed Time: 1 minutes 0 seconds");
  EXPECT_EQ(CompletionMessage(s, 125), "The data extraction process has been completed.\nElapsed Time: 2 minutes 5 seconds");
}
