// Recorded sessions of a simulated server in a logging mode: the rows of the
// first and later samples, a new session after a configuration load, the
// rollback of a failed sample, the modes that do not log, and the tree-status
// script.
#include <gtest/gtest.h>

#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "analyser/foundation/GenericObject.h"

namespace kzr::test {
namespace {

constexpr const char* kKey = "KZRTEST0001";
constexpr const char* kName = "srv'log";  // a quote in a stored text

int CountNodes(const GenericObject& node) {
  int n = 1;
  for (const GenericObject* child : node.GetChildren()) n += CountNodes(*child);
  return n;
}

class ServerStoreTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    m_server = MakeServer(kKey, "testsrv", kName, 1, 1);
  }
  void NewData() {
    ASSERT_TRUE(
        ServerEnvironment::Sim().SetOctets("testsrv", ServerDevice::kNewDataOid, "d" + std::to_string(++m_marker)));
  }
  void LoadAt(uint32_t t) {
    m_now = t;
    Run(*m_server, t);
    ASSERT_FALSE(m_server->IsConfigInvalid()) << LogText();
  }
  // The next due sample, with new data.
  void Sample() {
    NewData();
    m_now = m_server->GetNextSample();
    Run(*m_server, m_now);
  }
  std::string Where() const { return "Server_Id = '" + std::string(kKey) + "'"; }

  std::unique_ptr<ServerDevice> m_server;
  int m_marker = 0;
};

TEST_F(ServerStoreTest, FirstSampleOpensTheSessionLaterSamplesExtendIt) {
  LoadAt(kStart);
  EXPECT_EQ(Count("Recorded_Session"), 0);  // a load stores nothing

  Sample();
  const std::string cfg = Sortable(kStart);
  const std::string first = Sortable(kStart + 60);
  EXPECT_FALSE(m_server->IsLoggingSuspended()) << LogText();
  EXPECT_EQ(OwnRows("SELECT Session_Start FROM Recorded_Session"), std::vector<std::string>{first});
  EXPECT_EQ(OwnRows("SELECT Session_End FROM Recorded_Session"), std::vector<std::string>{first});
  EXPECT_EQ(OwnRows("SELECT Cfg_Time FROM Recorded_Session"), std::vector<std::string>{cfg});
  EXPECT_EQ(OwnRows("SELECT Sample_Seconds FROM Recorded_Session"), std::vector<std::string>{"60"});
  EXPECT_EQ(OwnRows("SELECT Analysis_Samples FROM Recorded_Session"), std::vector<std::string>{"3"});
  EXPECT_EQ(OwnRows("SELECT Schema_Version FROM Recorded_Session"), std::vector<std::string>{"2"});
  EXPECT_EQ(m_server->GetSessionCfgTime(), cfg);
  EXPECT_FALSE(m_server->IsNewSession());

  // Cfg_Tree: the tree file, each line ending in two blanks.
  std::string tree = ReadFile(TreeFile(kName));
  std::string stored;
  for (size_t i = 0; i < tree.size(); ++i) stored += tree[i] == '\n' ? std::string(" \n") : std::string(1, tree[i]);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(OwnRows("SELECT Cfg_Tree FROM Cfg_Tree"), std::vector<std::string>{stored});

  // One Node_Cfg row per node, in node order, the server first.
  const int nodes = CountNodes(*m_server);
  std::vector<std::string> seq;
  for (int i = 1; i <= nodes; ++i) seq.push_back(std::to_string(i));
  EXPECT_EQ(OwnRows("SELECT Node_Seq FROM Node_Cfg ORDER BY Node_Seq"), seq);
  EXPECT_EQ(OwnRows("SELECT Node_Id FROM Node_Cfg WHERE Node_Seq = 1"), std::vector<std::string>{"Server"});
  EXPECT_EQ(OwnRows("SELECT Node_Name FROM Node_Cfg WHERE Node_Seq = 1"),
            std::vector<std::string>{"Brenmar  BX380 G3"});
  const auto cfgText = OwnRows("SELECT Cfg_Text FROM Node_Cfg WHERE Node_Seq = 1");
  ASSERT_EQ(cfgText.size(), 1u);
  EXPECT_EQ(cfgText[0].rfind("$\"<!=OrvanST_Server_model=KZRMSG>*Server Model<!/OrvanST_Server_model>\"|$\"", 0), 0u);

  EXPECT_EQ(OwnRows("SELECT Server_Name FROM Server_Cfg"), std::vector<std::string>{kName});
  EXPECT_EQ(OwnRows("SELECT Server_Serial_Number FROM Server_Cfg"), std::vector<std::string>{kKey});
  EXPECT_EQ(OwnRows("SELECT Processor_Qty FROM Server_Cfg"), std::vector<std::string>{"2"});
  const auto analysis = OwnRows("SELECT Static_Analysis FROM Server_Cfg");
  ASSERT_EQ(analysis.size(), 1u);
  EXPECT_NE(analysis[0].find("Server Name: <b><!/OrvanST_Server_Name>srv'log</b>\"|"), std::string::npos);
  EXPECT_EQ(Count("Processor_Cfg", Where()), 2);         // the families' rows of the session
  EXPECT_EQ(Count("File_System_Cfg", Where()), 3);       // the storage families' too
  EXPECT_EQ(Count("OS_Physical_Disk_Cfg", Where()), 6);  // disks 0, 1, 2, 4, 5 and 6
  EXPECT_EQ(Count("OS_Physical_Disk_Metrics", Where()), 6);
  EXPECT_EQ(Count("IDE_Controller_Cfg", Where()), 1);
  EXPECT_EQ(Count("ATA_Disk_Cfg", Where()), 2);
  EXPECT_EQ(Count("ATA_Disk_Metrics", Where()), 2);
  // The SCSI family: one adapter, two buses, two drives.
  EXPECT_EQ(Count("SCSI_Adapter_Cfg", Where()), 1);
  EXPECT_EQ(Count("SCSI_Bus_Cfg", Where()), 2);
  EXPECT_EQ(Count("SCSI_Drive_Cfg", Where()), 2);
  EXPECT_EQ(Count("SCSI_Adapter_Metrics", Where()), 1);
  EXPECT_EQ(Count("SCSI_Bus_Metrics", Where()), 2);
  EXPECT_EQ(Count("SCSI_Drive_Metrics", Where()), 2);
  // Every SCSI node's metrics row carries its node number in the tree.
  EXPECT_EQ(OwnRows("SELECT COUNT(*) FROM SCSI_Drive_Metrics d JOIN Node_Cfg n ON n.Node_Seq = "
                    "d.Node_Seq AND n.Server_Id = d.Server_Id AND n.Cfg_Time = d.Cfg_Time"),
            std::vector<std::string>{"2"});
  // The array family: one controller, arrays A and B, two logical drives,
  // three buses (one made for the failed drive), seven drives.
  EXPECT_EQ(Count("Rampart_Array_Cfg", Where()), 1);
  EXPECT_EQ(Count("RA_Drive_Array_Cfg", Where()), 2);
  EXPECT_EQ(Count("RA_Logical_Drive_Cfg", Where()), 2);
  EXPECT_EQ(Count("RA_SCSI_Bus_Cfg", Where()), 3);
  EXPECT_EQ(Count("RA_Drive_Cfg", Where()), 7);
  EXPECT_EQ(Count("Rampart_Array_Metrics", Where()), 1);
  EXPECT_EQ(Count("RA_Drive_Array_Metrics", Where()), 2);
  EXPECT_EQ(Count("RA_Logical_Drive_Metrics", Where()), 2);
  EXPECT_EQ(Count("RA_SCSI_Bus_Metrics", Where()), 3);
  EXPECT_EQ(Count("RA_Drive_Metrics", Where()), 7);
  EXPECT_EQ(OwnRows("SELECT Model_Name FROM Rampart_Array_Cfg"),
            std::vector<std::string>{"Rampart 640 Array Controller"});
  EXPECT_EQ(OwnRows("SELECT Drive_Array FROM RA_Drive_Cfg ORDER BY Drive_Id"),
            (std::vector<std::string>{"A", "A", "B", "B", "B", "B", "B"}));
  EXPECT_EQ(Count("Server_Metrics"), 1);

  // A later sample: Session_End moves on, only metrics rows are added.
  Sample();
  EXPECT_EQ(OwnRows("SELECT Session_End FROM Recorded_Session"), std::vector<std::string>{Sortable(kStart + 120)});
  EXPECT_EQ(OwnRows("SELECT Sample_Time FROM Server_Metrics ORDER BY Sample_Time"),
            (std::vector<std::string>{first, Sortable(kStart + 120)}));
  EXPECT_EQ(Count("Recorded_Session"), 1);
  EXPECT_EQ(Count("Cfg_Tree"), 1);
  EXPECT_EQ(Count("Server_Cfg"), 1);
  EXPECT_EQ(Count("Node_Cfg"), nodes);
  EXPECT_EQ(Count("File_System_Cfg"), 3);
  EXPECT_EQ(Count("OS_Physical_Disk_Metrics"), 12);
  EXPECT_EQ(Count("SCSI_Adapter_Cfg"), 1);
  EXPECT_EQ(Count("SCSI_Drive_Metrics"), 4);
  EXPECT_EQ(Count("RA_Drive_Metrics"), 14);
  EXPECT_EQ(Count("RA_Drive_Cfg"), 7);
}

// Texts longer than their columns, from the agent (server model, OS
// description, a card's PCI name) and from a catalogue that holds longer
// texts than its own columns (a bus name, a network card's model name): the
// sample is stored on both engines, each text cut to its column's 255
// characters.
TEST_F(ServerStoreTest, TextsLongerThanTheirColumnsAreCutAndTheSampleStored) {
  const LongText& model = LongTexts()[0];
  const LongText& os = LongTexts()[1];
  const LongText& card = LongTexts()[2];
  LongText bus{"", "PCI-X Bus ", "PCI-X Bus "};
  LongText nic{"", "Orvan KD1 ", "Orvan KD1 "};
  for (LongText* t : {&bus, &nic}) {
    while (t->value.size() < t->prefix.size() + 3 * (300 - t->prefix.size())) t->value += LongText::kWide;
  }
  const bool postgres = ServerEnvironment::Db().GetEngine() == Engine::kPostgres;
  const std::string nicName = OwnRows("SELECT Model_Name FROM Supported_NICs WHERE Model_Id = 'KD1'").at(0);
  // PostgreSQL checks widths: widen the catalogue columns for this test only.
  struct Restore {
    bool postgres;
    std::string nicName;
    ~Restore() {
      Own("DELETE FROM Supported_Server_PCI WHERE Bus_Number = 2 AND Model_Name LIKE 'LONG%'");
      Own("UPDATE Supported_NICs SET Model_Name = '" + nicName + "' WHERE Model_Id = 'KD1'");
      if (postgres) {
        Own("ALTER TABLE Supported_Server_PCI ALTER COLUMN Model_Name TYPE VARCHAR(255), "
            "ALTER COLUMN Bus_Name TYPE VARCHAR(255)");
        Own("ALTER TABLE Supported_NICs ALTER COLUMN Model_Name TYPE VARCHAR(255)");
      }
    }
  } restore{postgres, nicName};
  if (postgres) {
    Own("ALTER TABLE Supported_Server_PCI ALTER COLUMN Model_Name TYPE VARCHAR(1000), "
        "ALTER COLUMN Bus_Name TYPE VARCHAR(1000)");
    Own("ALTER TABLE Supported_NICs ALTER COLUMN Model_Name TYPE VARCHAR(1000)");
  }
  // The catalogue's key is the model text from its tenth character on.
  Own("INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, "
      "Supported_PCI, Display_Bus) VALUES ('" +
      model.value.substr(9) + "', 2, 1, '" + bus.value + "', 2048, 1)");
  Own("UPDATE Supported_NICs SET Model_Name = '" + nic.value + "' WHERE Model_Id = 'KD1'");

  m_server = MakeServer(kKey, "longtexts", "long", 1, 1, ServerEnvironment::DerivedSim());
  LoadAt(kStart);
  m_now = m_server->GetNextSample();
  Run(*m_server, m_now);
  EXPECT_FALSE(m_server->IsLoggingSuspended()) << LogText();
  EXPECT_EQ(Count("Recorded_Session"), 1);
  EXPECT_EQ(Count("Server_Metrics"), 1);

  using Texts = std::vector<std::string>;
  EXPECT_EQ(OwnRows("SELECT Server_Model FROM Server_Cfg"), Texts{model.Cut()});
  EXPECT_EQ(OwnRows("SELECT Description FROM Server_Cfg"), Texts{os.Cut()});
  EXPECT_EQ(OwnRows("SELECT Node_Name FROM Node_Cfg WHERE Node_Seq = 1"), Texts{model.Cut()});
  EXPECT_EQ(OwnRows("SELECT Bus_Name FROM PCI_Bus_Cfg WHERE Bus_Number = 2"), Texts{bus.Cut()});
  EXPECT_EQ(OwnRows("SELECT Device_Name FROM PCI_Device_Cfg WHERE Bus_Number = 2 AND Device_Number = 1"),
            Texts{card.Cut()});
  EXPECT_EQ(OwnRows("SELECT Model_Name FROM NIC_Cfg WHERE Model_Name LIKE 'Orvan KD1 %'"), Texts{nic.Cut()});
  EXPECT_EQ(OwnRows("SELECT DISTINCT Model_Name FROM NIC_Port_Cfg WHERE Model_Name LIKE 'Orvan KD1 Dual%'"),
            Texts{card.Cut()});
}

TEST_F(ServerStoreTest, ConfigurationLoadOpensANewSessionUnlessItsTimeRepeats) {
  LoadAt(kStart);
  Sample();
  ASSERT_EQ(Count("Recorded_Session"), 1);

  // A reload in the same second (the clock set back): the session goes on.
  m_server->ReleaseConfig();
  LoadAt(kStart);
  EXPECT_TRUE(m_server->IsNewSession());
  Sample();
  EXPECT_EQ(Count("Recorded_Session"), 1);
  EXPECT_EQ(Count("Cfg_Tree"), 1);
  EXPECT_EQ(Count("Server_Metrics"), 2);

  // A reload at another time opens a second session with its own rows.
  m_server->ReleaseConfig();
  LoadAt(kStart + 1000);
  Sample();
  EXPECT_EQ(OwnRows("SELECT Cfg_Time FROM Recorded_Session ORDER BY Cfg_Time"),
            (std::vector<std::string>{Sortable(kStart), Sortable(kStart + 1000)}));
  EXPECT_EQ(Count("Cfg_Tree"), 2);
  EXPECT_EQ(Count("Server_Cfg"), 2);
  EXPECT_EQ(Count("Server_Metrics", "Cfg_Time = '" + Sortable(kStart + 1000) + "'"), 1);
  EXPECT_EQ(m_server->GetSessionCfgTime(), Sortable(kStart + 1000));
}

TEST_F(ServerStoreTest, FailedStatementRollsTheSampleBackAndSuspendsLogging) {
  LoadAt(kStart);
  // A session row of another server object with the same key and time: the
  // session insert of the first store fails.
  Own("INSERT INTO Recorded_Session (Server_Id, Session_Start, Session_End, Cfg_Time) VALUES ('" + std::string(kKey) +
      "', '" + Sortable(kStart) + "', '" + Sortable(kStart) + "', '" + Sortable(kStart) + "')");
  Sample();
  EXPECT_TRUE(m_server->IsLoggingSuspended());
  EXPECT_NE(LogText().find("srv'log - Logging suspended"), std::string::npos);
  // Nothing of the sample stays: the configuration rows went with it.
  EXPECT_EQ(Count("Cfg_Tree"), 0);
  EXPECT_EQ(Count("Node_Cfg"), 0);
  EXPECT_EQ(Count("Server_Cfg"), 0);
  EXPECT_EQ(Count("Processor_Cfg"), 0);
  EXPECT_EQ(Count("Server_Metrics"), 0);
  EXPECT_EQ(Count("Recorded_Session"), 1);
  EXPECT_TRUE(m_server->IsNewSession());

  // Monitoring goes on; the store is tried again at the next sample and
  // fails the same way, without a second suspension line.
  Sample();
  EXPECT_EQ(m_server->GetState(), ServerDevice::kStateOk);
  EXPECT_EQ(Count("Server_Metrics"), 0);
  EXPECT_FALSE(m_server->StoreSample());
  const std::string log = LogText();
  EXPECT_EQ(log.find("Logging suspended"), log.rfind("Logging suspended"));
  EXPECT_NE(log.find("srv'log - Sample of " + Sortable(m_now) + " not stored"), std::string::npos) << log;
}

// A database away for 20 s (two samples 10 s apart) loses those samples
// only: the next sample after its return is stored and lifts the suspension.
TEST_F(ServerStoreTest, ADatabaseOutageSuspendsLoggingUntilTheNextStoreCommits) {
  m_server->SetSampleSeconds(10);
  LoadAt(kStart);
  Sample();
  ASSERT_EQ(Count("Server_Metrics"), 1);

  ServerEnvironment::Db().TakeOwnDatabaseAway();
  Sample();
  const uint32_t lostFirst = m_now;
  Sample();
  const uint32_t lostSecond = m_now;
  EXPECT_TRUE(m_server->IsLoggingSuspended());
  EXPECT_EQ(m_server->GetState(), ServerDevice::kStateOk);
  ServerEnvironment::Db().BringOwnDatabaseBack();
  EXPECT_GE(lostSecond - lostFirst, 10u);

  Sample();
  EXPECT_FALSE(m_server->IsLoggingSuspended());
  const std::string log = LogText();
  EXPECT_EQ(log.find("srv'log - Logging suspended"), log.rfind("srv'log - Logging suspended")) << log;
  EXPECT_NE(log.find("srv'log - Sample of " + Sortable(lostFirst) + " not stored"), std::string::npos) << log;
  EXPECT_NE(log.find("srv'log - Sample of " + Sortable(lostSecond) + " not stored"), std::string::npos) << log;
  EXPECT_NE(log.find("srv'log - Logging resumed"), std::string::npos) << log;
  EXPECT_EQ(Count("Server_Metrics"), 2);
  Sample();
  EXPECT_EQ(Count("Server_Metrics"), 3);
}

TEST_F(ServerStoreTest, ModesWithoutLoggingStoreNothing) {
  m_server->SetMode(2);
  LoadAt(kStart);
  Sample();
  m_server->SetMode(0);
  EXPECT_FALSE(m_server->StoreSample());
  EXPECT_EQ(Count("Recorded_Session"), 0);
  EXPECT_EQ(Count("Server_Metrics"), 0);

  // Switched to logging without a load: the object has no session yet, so
  // the next sample opens one with the current configuration time.
  m_server->SetMode(3);
  Sample();
  EXPECT_EQ(OwnRows("SELECT Cfg_Time FROM Recorded_Session"), std::vector<std::string>{Sortable(kStart)});
  EXPECT_EQ(OwnRows("SELECT Session_Start FROM Recorded_Session"), std::vector<std::string>{Sortable(kStart + 120)});
  EXPECT_EQ(Count("Server_Metrics"), 1);
}

TEST_F(ServerStoreTest, TreeStatusScriptSkipsNodesThatAreNotPresent) {
  LoadAt(kStart);
  Sample();
  GenericObject* cpu = m_server->GetChild(0);
  GenericObject* nic = m_server->GetChild(2);
  ASSERT_NE(cpu, nullptr);
  ASSERT_NE(nic, nullptr);
  ASSERT_GT(nic->GetChildCount(), 0);
  nic->SetPresent(false);

  std::vector<std::string> lines{"already there"};
  m_server->WriteTreeStatusScript(*m_server, lines);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "TreeArray[1] = new TreeStatus('" + cpu->GetNodeKey() + "'," +
                          std::to_string(cpu->GetStoredSubtreeStatus()) + ");\n");
  bool nicLine = false, adapterLine = false;
  for (const std::string& line : lines) {
    if (line.find("('" + nic->GetNodeKey() + "',") != std::string::npos) nicLine = true;
    if (line.find("('" + nic->GetChild(0)->GetNodeKey() + "',") != std::string::npos) adapterLine = true;
  }
  EXPECT_FALSE(nicLine);
  EXPECT_TRUE(adapterLine);
  nic->SetPresent(true);
}

}  // namespace
}  // namespace kzr::test
