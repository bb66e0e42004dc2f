/*
 * Checks the PCI subsystem from a loaded configuration through utilisation and analysis to page
 * texts, tree records and database rows. Several tests start from BoundServer, which loads the
 * test server, binds four cards and makes the follow-up calls; its Sample then feeds one card and
 * runs compute before analysis. The history holds two samples, so a verdict on load needs two
 * calls of Sample. The row tests empty their three tables before each case, and the message test
 * swaps the language rows in the shared database and restores the English ones at its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/devices/tests/pci/PciTestEnv.h"
#include "analyser/foundation/KZRDatabase.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

using pcitest::LoadSubsystem;
using pcitest::TestBus;
using pcitest::TestCard;

namespace {

// This comes to 1,064,000,000. A share of 0.25 is therefore 266,000,000 bytes per second, the
// figure the metrics row is compared with.
constexpr double kPciX133Capacity = 8.0 * 133000000.0;  // bytes per second

// Pieces of a device line. kSlot + "3" + kColon + "Rampart 640" reads "Slot 3: Rampart 640" once
// the message tags are gone; integrated devices have no slot number and start with kIntegrated
// instead.
const std::string kSlot = "<!=KPDT_Slot=KZRMSG>Slot <!/KPDT_Slot>";
const std::string kColon = "<!=KPDT_Colon=KZRMSG>: <!/KPDT_Colon>";
const std::string kWk = "<!=KPDT_WK=KZRMSG> (WK): <!/KPDT_WK>";
const std::string kEmpty = "<!=KPDT_Empty=KZRMSG>empty<!/KPDT_Empty>";
const std::string kIntegrated = "<!=KPDT_Integrated=KZRMSG>Integrated: <!/KPDT_Integrated>";
const std::string kNoIssues = "<!=KPBT_No_Configuration_Issue=KZRMSG> No configuration issues "
                              "identified.<!/KPBT_No_Configuration_Issue>";
const std::string k64In32 = "<!=KPBT_64_Bit_Into_32_Bit_Slot=KZRMSG>A 64 bit device is inserted into a 32 bit "
                            "slot.<!/KPBT_64_Bit_Into_32_Bit_Slot>";
const std::string kUneven = "<!=PSST_PCI_Devices=KZRMSG>PCI Devices are not evenly distributed among the available PCI "
                            "buses. <!/PSST_PCI_Devices><!=PSST_PCI_Devices_Note=KZRMSG>Note that embedded PCI devices "
                            "are also considered.<!/PSST_PCI_Devices_Note>";
const std::string kUnknownPerf =
    "<!=PSST_Unknown_Performance=KZRMSG>The performance of at least one device is not considered "
    "when analyzing bus performance.<!/PSST_Unknown_Performance>";

// The test server with a card bound wherever one of the families would
// bind, after the server's two follow-up calls.
struct BoundServer {
  // Only the array controller is set up here, because its performance flag varies between tests;
  // the other cards use the initialisers at their declarations.
  explicit BoundServer(bool arrayPerformanceUnknown = false) : array("Rampart 640", 3, 64, arrayPerformanceUnknown) {
    pci = LoadSubsystem("testsrv", pcitest::kTestServerModel);
    Bind();
  }
  void Bind() {
    // The finders' results are used unchecked, so the agent must supply these slots, this
    // integrated function and this embedded device.
    pci->FindDeviceBySlot(1)->m_pBoundDevice = &nic;
    pci->FindDeviceBySlot(3)->m_pBoundDevice = &array;
    pci->FindIntegratedFunction(2)->m_pBoundDevice = &ide;
    pci->FindEmbeddedDevice(4)->m_pBoundDevice = &scsi;
    // Has to follow the binding above: an integrated device with no card bound by now is dropped,
    // and the IDE and SCSI entries would be missing from the pages. Cards in slots stay either
    // way, as slots 4, 6 and 7 show.
    pci->DropUnboundIntegratedDevices();
    pci->SettleBusModes();
    // Two samples fill the history, so the averages in the tests cover the current and the
    // previous sample.
    pci->SetHistoryLength(2);
  }
  // One sample with the network card moving `share` of its bus's capacity.
  void Sample(double share) {
    // The sample has to be in the card before ComputeMetrics, which derives the bus and subsystem
    // figures from what the cards hold.
    nic.BytesPerSec().AddSample(share * kPciX133Capacity);
    ASSERT_TRUE(pci->ComputeMetrics());
    ASSERT_TRUE(pci->AnalyzePerformance());
  }
  TestCard nic{"Orvan KD1 Dual Port Gigabit Server Adapter", 1, 2048};
  TestCard array;
  TestCard ide{"Integrated IDE", -1, 16};
  TestCard scsi{"Embedded SCSI", 0, 1024};
  // Declared after the cards and so destroyed before them: its devices hold plain pointers to
  // these members, which it does not own.
  std::unique_ptr<PCISubsystem> pci;
};

TEST(PCIAnalysisTest, UtilisationAndAnalysisOverSamples) {
  BoundServer s;
  ASSERT_EQ(s.pci->GetGraphMetrics().size(), 1u);
  EXPECT_EQ(s.pci->GetGraphMetrics()[0], &s.pci->PciBytesPerSec());
  EXPECT_EQ(s.pci->PciBytesPerSec().GetDisplayName(),
            "<!=PSST_PCI_Bytes_Sec=KZRMSG>PCI Bytes/Sec<!/PSST_PCI_Bytes_Sec>");
  EXPECT_EQ(s.pci->GetBus(0)->GetGraphMetrics().size(), 2u);
  EXPECT_EQ(s.pci->GetBus(0)->BusUtilization().GetHistoryLength(), 2);

  // What to expect after each sample, for the subsystem and for bus 0. The level follows the
  // average of the last two samples: 0.5 and 0.5 give 50 % and level 1, 0.5 and 0.7 give 60 % and
  // level 2, 0.7 and 0.8 give 75 % and level 3. The first sample alone gives no verdict, hence
  // level 0.
  struct Step {
    double share;
    int32_t level, message, busLevel, busMessage;
  } steps[] = {
      {0.5, 0, 6000, 0, 6200},  // history not full
      {0.5, 1, 6011, 1, 6210},
      {0.7, 2, 6022, 2, 6220},  // average 60
      {0.8, 3, 6030, 3, 6230},  // average 75
  };
  for (const Step& step : steps) {
    s.Sample(step.share);
    EXPECT_EQ(s.pci->GetStatus(), step.level) << step.share;
    EXPECT_EQ(s.pci->GetAnalysisMsgId(), step.message) << step.share;
    EXPECT_EQ(s.pci->GetBus(0)->GetStatus(), step.busLevel) << step.share;
    EXPECT_EQ(s.pci->GetBus(0)->GetAnalysisMsgId(), step.busMessage) << step.share;
    // GetValue is the latest sample, not the average that sets the level: at the third step it is
    // 70 while the level rests on 60.
    EXPECT_NEAR(s.pci->GetBus(0)->BusUtilization().GetValue(), step.share * 100, 1e-9);
    // The board and the other cards report no bytes.
    EXPECT_DOUBLE_EQ(s.pci->PciBytesPerSec().GetValue(), step.share * kPciX133Capacity);
  }
  // These buses carry no measured load and their devices count as known, so they get the plain
  // normal message; with an unknown card on bus 1 it becomes 6211, as a later test shows.
  EXPECT_EQ(s.pci->GetBus(1)->GetAnalysisMsgId(), 6210);
  EXPECT_EQ(s.pci->GetBus(2)->GetAnalysisMsgId(), 6210);
  EXPECT_TRUE(s.pci->IsPerformanceKnown());
  // Bus 0 is the one at level 3; the subsystem passes on the worst level found below it, not that
  // of its idle buses.
  EXPECT_EQ(s.pci->GetSubtreeStatus(), 3);
}

// Before a load the subsystem refuses to compute or analyse and keeps status 0 with message 9999.
TEST(PCIAnalysisTest, NothingLoaded) {
  PCISubsystem pci;
  EXPECT_TRUE(pci.IsConfigInvalid());
  EXPECT_FALSE(pci.ComputeMetrics());
  EXPECT_FALSE(pci.AnalyzePerformance());
  EXPECT_EQ(pci.GetStatus(), 0);
  EXPECT_EQ(pci.GetAnalysisMsgId(), 9999);
  std::vector<std::string> summary;
  // False does not mean that no lines were added: the heading and an explanation are still there
  // for the page.
  EXPECT_FALSE(pci.GetConfigSummary(summary));
  EXPECT_EQ(summary, (std::vector<std::string>{"<!=PSST_Host_Buses=KZRMSG>*Host Buses<!/PSST_Host_Buses>",
                                               "<!=PSST_PCI_Information=KZRMSG>PCI information could not be collected "
                                               "from the Calder Management agent.<!/PSST_PCI_Information>"}));
  EXPECT_EQ(pci.GetConfigDetails(), (std::vector<std::string>{"<!=PSST_Bus_Configuration=KZRMSG>*Bus "
                                                              "Configuration<!/PSST_Bus_Configuration>"}));
  std::vector<std::string> count;
  pci.GetBusCountText(count);
  EXPECT_EQ(count, (std::vector<std::string>{"0<!=PSST_PCI_Buses=KZRMSG> PCI Buses<!/PSST_PCI_Buses>"}));
  EXPECT_TRUE(pci.GetConfigSQL("S", "2024-01-01 00:00:00").empty());
  EXPECT_FALSE(pci.WriteTreeRecord(nullptr));
  EXPECT_EQ(pci.GetNodeKey(), "PCISubsystem");
  EXPECT_EQ(pci.GetParentKey(), "Server");

  // An agent without slots: loaded, no buses, no issues, the subsystem normal.
  bool loaded = false;
  // A load that finds no slots is still a successful load, unlike the state above: computing and
  // analysing work, and after two samples the verdict is the normal one.
  auto empty = LoadSubsystem(pcitest::kEmptyAgent, pcitest::kCaseModel, &loaded);
  ASSERT_TRUE(loaded);
  empty->SetHistoryLength(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(empty->ComputeMetrics());
    ASSERT_TRUE(empty->AnalyzePerformance());
  }
  EXPECT_EQ(empty->GetAnalysisMsgId(), 6011);
  EXPECT_EQ(empty->GetConfigIssues(), 0);
}

TEST(PCIAnalysisTest, PagesOfTheTestServer) {
  BoundServer s;
  EXPECT_EQ(s.pci->GetTreeLabel(), "<!=PSST_Host_Buses_Tree=KZRMSG>Host Buses<!/PSST_Host_Buses_Tree>");
  // Zero although the bus of slots 3-5 has an issue of its own, as the summary below shows. Issues
  // of a single bus are not part of the subsystem's flags.
  EXPECT_EQ(s.pci->GetConfigIssues(), 0);
  // Breaks stand between buses, with none after the last. Empty slots keep their line, and a
  // device with no card bound, such as the one in slot 4, still appears with a name.
  EXPECT_EQ(s.pci->GetConfigDetails(),
            (std::vector<std::string>{
                "<!=PSST_Bus_Configuration=KZRMSG>*Bus Configuration<!/PSST_Bus_Configuration>",
                "<b>PCI-X Bus (Slots 1-2)</b>",
                kSlot + "1" + kWk + "Orvan KD1 Dual Port Gigabit Server Adapter",
                kSlot + "2" + kWk + kEmpty,
                "<br>",
                "<b>PCI Bus (Slots 3-5)</b>",
                kSlot + "3" + kColon + "Rampart 640",
                kSlot + "4" + kColon + "Telvar Remote Calder Dusklane Edition II",
                kSlot + "5" + kColon + kEmpty,
                "<br>",
                "<b>System Board PCI Bus</b>",
                kIntegrated + "Integrated IDE",
                kIntegrated + "Embedded SCSI",
                "<br>",
                "<b>PCI-X Bus (Slots 6-7)</b>",
                kSlot + "6" + kColon + "Orvan FC2143 Fibre Channel HBA",
                kSlot + "7" + kColon + "Orvan FC2214 Fibre Channel HBA",
            }));
  std::vector<std::string> summary;
  EXPECT_TRUE(s.pci->GetConfigSummary(summary));
  // A bus without issues takes one line, with the text joined to its name. A bus with an issue has
  // its name on one line and the issue on the next.
  EXPECT_EQ(summary, (std::vector<std::string>{
                         "<!=PSST_Host_Buses=KZRMSG>*Host Buses<!/PSST_Host_Buses>",
                         "<b>PCI-X Bus (Slots 1-2):</b>" + kNoIssues, "<b>PCI Bus (Slots 3-5):</b>", k64In32,
                         "<b>System Board PCI Bus:</b>" + kNoIssues, "<b>PCI-X Bus (Slots 6-7):</b>" + kNoIssues}));
  std::vector<std::string> count;
  s.pci->GetBusCountText(count);
  EXPECT_EQ(count, (std::vector<std::string>{"4<!=PSST_PCI_Buses=KZRMSG> PCI Buses<!/PSST_PCI_Buses>"}));
  count.clear();
  // A single bus has a message of its own rather than a number in front of the plural text.
  pcitest::LoadSubsystem(pcitest::kBoardAgent, pcitest::kCaseModel)->GetBusCountText(count);
  EXPECT_EQ(count, (std::vector<std::string>{"<!=PSST_1_PCI_Bus=KZRMSG>1 PCI Bus<!/PSST_1_PCI_Bus>"}));
  std::vector<std::string> texts;
  EXPECT_FALSE(s.pci->GetConfigIssueTexts(texts, 0));
  // 5 sets two bits, 4 + 1, and two texts come out. The list holds nothing else, so the call with
  // 0 returned false and added nothing.
  EXPECT_TRUE(s.pci->GetConfigIssueTexts(texts, 5));
  EXPECT_EQ(texts, (std::vector<std::string>{kUneven, kUnknownPerf}));
}

TEST(PCIAnalysisTest, IssuesBelongToTheLoadedConfiguration) {
  BoundServer s(true);  // the array controller's performance is not known
  EXPECT_EQ(s.pci->GetConfigIssues(), PCISubsystem::kIssueUnknownPerformance);
  const std::vector<std::string> page = s.pci->GetConfigDetails();
  // The last five lines of the page: the legend for marked devices and the issue section. Neither
  // appears for the server without issues, whose page ends with its last slot.
  const std::vector<std::string> tail(page.end() - 5, page.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"<br>",
                                            "<!=PSST_Unknown_Perf_Ind=KZRMSG>Devices with unknown performance are "
                                            "marked with (*).<!/PSST_Unknown_Perf_Ind>",
                                            "<br>",
                                            "<!=PSST_Configuration_Issues=KZRMSG>*Configuration "
                                            "Issues<!/PSST_Configuration_Issues>",
                                            kUnknownPerf}));
  // A small load, sampled twice to fill the history, so that only the unknown card can change the
  // message of bus 1 from 6210 to 6211.
  s.Sample(0.1);
  s.Sample(0.1);
  EXPECT_EQ(s.pci->GetBus(1)->GetAnalysisMsgId(), 6211);

  // Released: nothing of the configuration stays, its board included.
  s.pci->ReleaseConfig();
  EXPECT_TRUE(s.pci->IsConfigInvalid());
  EXPECT_EQ(s.pci->GetBusCount(), 0);
  EXPECT_EQ(s.pci->GetChildCount(), 0);
  EXPECT_TRUE(s.pci->GetDevices().empty());
  EXPECT_EQ(s.pci->GetRemoteManagementBoard(), nullptr);
  // The samples go with the configuration; otherwise old values would count towards the averages
  // of the next one.
  EXPECT_EQ(s.pci->PciBytesPerSec().GetCount(), 0);
  EXPECT_EQ(s.pci->GetConfigIssues(), 0);

  // Reloaded with cards whose performance is known: no stale issue.
  auto session = pcitest::OpenSession("testsrv");
  ASSERT_TRUE(s.pci->LoadConfig(*session));
  TestCard known("Rampart 640", 3, 64);
  // The devices that held the earlier bindings went with ReleaseConfig, so cards are bound anew,
  // again before the two follow-up calls. IDE and SCSI stay unbound this time.
  s.pci->FindDeviceBySlot(3)->m_pBoundDevice = &known;
  s.pci->FindDeviceBySlot(1)->m_pBoundDevice = &s.nic;
  s.pci->DropUnboundIntegratedDevices();
  s.pci->SettleBusModes();
  EXPECT_EQ(s.pci->GetConfigIssues(), 0);
  EXPECT_NE(s.pci->GetRemoteManagementBoard(), nullptr);
}

TEST(PCIAnalysisTest, EvenDistributionOfDevices) {
  // Each bus: slots, occupied slots, integrated devices (slot-0 records).
  struct BusShape {
    int32_t slots, occupied, integrated;
  };
  // How the expected answers come about. Counts of 3, 3 and 0 average 2, and the empty bus has
  // room: uneven. In the second case 1 and 5 average 3, but the first bus is full and cannot take
  // more, so it leaves and nothing remains to compare. With 1, 5 and 1 the average is about 2.3:
  // five embedded devices cannot be moved, so that bus leaves, whereas one card in a slot keeps it
  // in. Counts of 1 and 2 pass as balanced.
  struct Case {
    const char* what;
    std::vector<BusShape> buses;
    bool uneven;
  } cases[] = {
      {"3, 3 and 0 devices", {{4, 3, 0}, {4, 3, 0}, {4, 0, 0}}, true},
      {"a full bus below the average leaves the check", {{1, 1, 0}, {8, 5, 0}}, false},
      {"a bus of embedded devices above the average leaves it", {{2, 1, 0}, {1, 0, 5}, {2, 1, 0}}, false},
      {"the same bus with one card in a slot stays", {{2, 1, 0}, {1, 1, 4}, {2, 1, 0}}, true},
      {"balanced", {{2, 1, 0}, {3, 2, 0}}, false},
      {"no bus with slots", {{0, 0, 3}, {0, 0, 1}}, false},
      {"one bus", {{4, 4, 2}}, false},
  };
  for (const Case& c : cases) {
    // `buses` holds plain pointers into these objects. Each lives in its own allocation, so its
    // address stays valid when the vector grows.
    std::vector<std::unique_ptr<TestBus>> owned;
    std::vector<PCIBus*> buses;
    for (const BusShape& shape : c.buses) {
      owned.push_back(std::make_unique<TestBus>(16));
      TestBus& t = *owned.back();
      // Slots count from 1 because slot 0 marks an integrated device. The first `occupied` slots
      // get a card and the rest the name "(Empty)": {4, 3, 0} gives three cards and one empty
      // slot.
      for (int32_t slot = 1; slot <= shape.slots; ++slot) {
        t.Add(slot, 4, 0, nullptr, slot <= shape.occupied ? "Card" : "(Empty)");
      }
      for (int32_t i = 0; i < shape.integrated; ++i) t.Add(0);
      buses.push_back(&t.bus);
    }
    EXPECT_EQ(PCISubsystem::DevicesUnevenlyDistributed(buses), c.uneven) << c.what;
  }
}

TEST(PCIAnalysisTest, TreeRecords) {
  BoundServer s;
  kzr::test::TempDir dir("kzr-pci-tree");
  std::FILE* file = std::fopen(dir.File("tree.txt").c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(s.pci->WriteTreeRecord(file));
  std::fclose(file);
  // Angle brackets in labels reach the file as the literal characters \x3c and \x3e. The subsystem
  // and its four buses have records, the devices none. Bus keys count list positions, not bus
  // numbers: the system board bus is PCI-2 although its bus number is 0.
  EXPECT_EQ(kzr::test::ReadFile(dir.File("tree.txt")),
            "\"Server\",  4, \"PCISubsystem\",  \"\\x3c!=PSST_Host_Buses_Tree=KZRMSG\\x3eHost "
            "Buses\\x3c!/PSST_Host_Buses_Tree\\x3e\",  0, PCISubsystem \n"
            "\"PCISubsystem\",  4, \"PCISubsystem-PCI-0\",  \"PCI-X Bus (Slots 1-2)\",  0, PCI \n"
            "\"PCISubsystem\",  4, \"PCISubsystem-PCI-1\",  \"PCI Bus (Slots 3-5)\",  0, PCI \n"
            "\"PCISubsystem\",  4, \"PCISubsystem-PCI-2\",  \"System Board PCI Bus\",  0, PCI \n"
            "\"PCISubsystem\",  4, \"PCISubsystem-PCI-3\",  \"PCI-X Bus (Slots 6-7)\",  0, PCI \n");
  EXPECT_EQ(s.pci->GetBus(2)->GetParentKey(), "PCISubsystem");
}

class PCIRowsTest : public ::testing::Test {
 protected:
  // Several counts in the tests have no server filter, so rows left by an earlier test would
  // change them.
  void SetUp() override {
    for (const char* table : {"PCI_Bus_Cfg", "PCI_Device_Cfg", "PCI_Bus_Metrics"}) {
      ASSERT_EQ(pcitest::Execute(std::string("DELETE FROM ") + table), "");
    }
  }
  // Runs all statements in one transaction and commits before returning, since the queries that
  // follow do not go through this connection.
  static void Store(const std::vector<std::string>& statements) {
    KZRDatabase db;
    ASSERT_TRUE(db.OpenConnection());
    ASSERT_TRUE(db.BeginTransaction());
    ASSERT_TRUE(db.ExecuteSQLQuery(statements)) << db.GetErrorDescription();
    ASSERT_TRUE(db.CommitTransation());
    db.CloseConnection();
  }
  // std::stod throws on text that does not start with a number, and GoogleTest reports the
  // exception as a failure.
  static double Number(const std::string& query) { return std::stod(pcitest::QueryText(query)); }
};

TEST_F(PCIRowsTest, ConfigurationAndMetricsRowsStore) {
  BoundServer s;
  // The average of 50 and 25 is 37.5 %, which stays normal, while the row stores the latest
  // sample: 25.00 % and 266,000,000 bytes per second.
  s.Sample(0.5);
  s.Sample(0.25);
  // Must come before GetMetricsSQL, which writes the numbers as Node_Seq. Starting from 1, the
  // first bus gets 3 and the third gets 5.
  s.pci->NumberNodes(1);
  const std::string cfg = "2024-05-06 07:08:09";
  const std::vector<std::string> config = s.pci->GetConfigSQL("KZRTEST0001", cfg);
  // Four bus rows come first, then nine device rows: seven slots, empty ones included, and two
  // integrated devices. That is why config[4] below is the first device.
  ASSERT_EQ(config.size(), 4u + 9u);
  EXPECT_EQ(config[0], "INSERT INTO PCI_Bus_Cfg (Server_Id,Cfg_Time,Bus_Number,Bus_Name) VALUES "
                       "('KZRTEST0001','2024-05-06 07:08:09',2,'PCI-X Bus (Slots 1-2)')");
  EXPECT_EQ(config[4], "INSERT INTO PCI_Device_Cfg (Server_Id,Cfg_Time,Bus_Number,Device_Number,"
                       "PCI_Slot_Number,Device_Name) VALUES ('KZRTEST0001','2024-05-06 07:08:09',2,1,1,"
                       "'Orvan KD1 Dual Port Gigabit Server Adapter')");
  Store(config);
  // Bus number 6 is the bus of slots 3-5, so the three rows include the empty slot 5.
  EXPECT_EQ(Number("SELECT COUNT(*) FROM PCI_Device_Cfg WHERE Bus_Number = 6"), 3);
  EXPECT_EQ(pcitest::QueryText("SELECT Device_Name FROM PCI_Device_Cfg WHERE PCI_Slot_Number = 4"),
            "Telvar Remote Calder Dusklane Edition II");
  EXPECT_EQ(pcitest::QueryText("SELECT Bus_Name FROM PCI_Bus_Cfg WHERE Bus_Number = 0"), "System Board PCI Bus");

  const std::vector<std::string> metrics = s.pci->GetMetricsSQL("KZRTEST0001", cfg, "2024-05-06 07:10:09");
  ASSERT_EQ(metrics.size(), 4u);
  // The configuration time is repeated in the metrics row, which ties each sample to the
  // configuration it was taken under. The bus has no nodes below it, so its subtree status is 0
  // beside its own level of 1.
  EXPECT_EQ(metrics[0], "INSERT INTO PCI_Bus_Metrics (Server_Id,Sample_Time,PCI_Bus_Number,Cfg_Time,Node_Seq,"
                        "Bus_Performance,Bus_Subtree_Status,Bus_Message,Bus_Action,Bytes_Per_Sec,"
                        "PCI_Bus_Utilization_Pct) VALUES ('KZRTEST0001','2024-05-06 07:10:09',2,"
                        "'2024-05-06 07:08:09',3,1,0,6210,0,266000000,25.00)");
  Store(metrics);
  EXPECT_EQ(Number("SELECT Bytes_Per_Sec FROM PCI_Bus_Metrics WHERE PCI_Bus_Number = 2"), 266000000);
  EXPECT_EQ(Number("SELECT PCI_Bus_Utilization_Pct FROM PCI_Bus_Metrics WHERE PCI_Bus_Number = 2"), 25);
  EXPECT_EQ(Number("SELECT Node_Seq FROM PCI_Bus_Metrics WHERE PCI_Bus_Number = 0"), 5);
  EXPECT_EQ(Number("SELECT COUNT(*) FROM PCI_Bus_Metrics WHERE Bus_Message = 6210"), 4);
}

TEST_F(PCIRowsTest, NamesFromTheCatalogueAndAgentAreData) {
  auto pci = LoadSubsystem(pcitest::kLayoutAgent, pcitest::kCaseModel);
  // The server id holds a quote and so does a bus name. Both have to be doubled inside the
  // statements, or the inserts would break off at the quote.
  const std::vector<std::string> config = pci->GetConfigSQL("SN'1", "2024-05-06 07:08:09");
  ASSERT_EQ(config.size(), 3u + 5u);  // the records on no bus get no row
  Store(config);
  EXPECT_EQ(pcitest::QueryText("SELECT Bus_Name FROM PCI_Bus_Cfg WHERE Bus_Number = 4"), "O'Neil Bus");
  // The doubled quote is only SQL spelling; the stored id has a single one.
  EXPECT_EQ(Number("SELECT COUNT(*) FROM PCI_Device_Cfg WHERE Server_Id = 'SN''1'"), 5);
}

TEST(PCIMessageTest, EveryAnalysisNumberHasItsTexts) {
  const int32_t numbers[] = {6000, 6011, 6022, 6030, 6200, 6201, 6202, 6203, 6210, 6211, 6220, 6221, 6230};
  // The bus only carries the number: SetStatusMessage sets it directly, so no configuration or
  // sample is needed to reach the texts.
  PCIBus bus(0);
  for (int32_t n : numbers) {
    bus.SetStatusMessage(1, n);
    EXPECT_EQ(bus.GetAnalysisMessage().find("Status Not Known"), std::string::npos) << n;
  }
  // The Japanese file holds the same numbers.
  const std::string range = " WHERE Message_Id BETWEEN 6000 AND 6299";
  ASSERT_EQ(pcitest::Execute("DELETE FROM Analysis_Message" + range), "");
  EXPECT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, kzr::test::SourceDir() + "/data/lang/ja/pci.sql"), "");
  // Thirteen is the length of the list above, so a number missing from the Japanese file shows up
  // here.
  EXPECT_EQ(pcitest::QueryText("SELECT COUNT(*) FROM Analysis_Message" + range), "13");
  bus.SetStatusMessage(1, 6011);
  // The same bus object answers in the new language, because the text is read from the database
  // when it is asked for.
  EXPECT_EQ(bus.GetAnalysisMessage(), "すべての PCI バスは正常に動作しています。");
  // Restores the English rows for later tests. The checks after the first delete are EXPECTs, so a
  // mismatch there does not skip this step.
  ASSERT_EQ(pcitest::Execute("DELETE FROM Analysis_Message" + range), "");
  ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, kzr::test::SourceDir() + "/data/lang/en/pci.sql"), "");
  EXPECT_EQ(bus.GetAnalysisMessage(), "All PCI buses are operating normally.");
}

}  // namespace
