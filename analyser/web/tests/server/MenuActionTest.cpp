// The menu header, inventory, static analysis and state answers of a
// monitored server, and every server action's answer for a server that is
// missing or stays busy.
#include <gtest/gtest.h>

#include "analyser/foundation/Device.h"
#include "analyser/web/ActionSupport.h"
#include "analyser/foundation/ScriptText.h"
#include "analyser/web/tests/server/ActionTestSupport.h"

namespace kzr::test {
namespace {

// Entries are numbered from 0 in list order, one line each: {"a", "b"} gives Inventory[0] = 'a'
// and Inventory[1] = 'b'. An empty list gives an empty string, so callers first assert that there
// is something to compare.
std::string InventoryLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += "Inventory[" + std::to_string(i) + "] = '" + ScriptText(lines[i]) + "'\n";
  }
  return text;
}

// Each test starts with one server that is loaded but not yet sampled. Tests that need an analysis
// must call Sample themselves; tests that need an unloaded server use ActionTest directly and add
// their own.
class MenuActionTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    m_server = AddServer("KZRTEST0001", "testsrv", "websrv", 1, 1);
    Load(*m_server);
  }
  // The reverse of SetUp: the fixture gives up its server pointer before the base class tears
  // down.
  void TearDown() override {
    m_server.reset();
    ActionTest::TearDown();
  }

  ServerPtr m_server;
};

TEST_F(MenuActionTest, MenuOfALoadedServer) {
  // The expected text below is built from this same getter, so an empty time on both sides would
  // match unnoticed. An empty time is what a server that was never loaded answers.
  ASSERT_FALSE(m_server->GetCfgTimeDisplay().empty());
  // The mode text is written out in its escaped form: < becomes \x3c, > becomes \x3e and & becomes
  // \x26, so the message tags cannot act as HTML inside the script literal.
  EXPECT_EQ(Get("MenuDetails", "device_key=KZRTEST0001"),
            "server_name = 'websrv';\nnum_of_samples =3;\nsampling_freq =60;\nsession_start_time = '" +
                m_server->GetCfgTimeDisplay() +
                "';\nmode_of_operation= '\\x3c!=OrvanCT_Monitor_Log=KZRMSG\\x3eMonitor \\x26 "
                "Log\\x3c!/OrvanCT_Monitor_Log\\x3e';\n"
                "server_ip= '" +
                ActionEnvironment::Sim().Address() + "';\n");
  EXPECT_TRUE(Logged("websrv - Leave MenuDetailsAction - success"));
}

TEST_F(ActionTest, MenuOfAServerNotLoadedAndEscapedTexts) {
  // The name holds each kind of character that needs escaping: the apostrophe and the double
  // quotes get a backslash, and </b> becomes \x3c/b\x3e. With no load, the sampling frequency
  // stays 0 and the start time empty.
  ServerPtr server = AddServer("FRESH", "testsrv", "it's \"x\" </b>", 2, 0);
  // One backslash in the address must come back as two, or the script would read \1 as an escape.
  server->SetIpAddress("10.0.0.1\\1");
  EXPECT_EQ(Get("MenuDetails", "device_key=FRESH"),
            "server_name = 'it\\'s \\\"x\\\" \\x3c/b\\x3e';\nnum_of_samples =3;\nsampling_freq =0;\n"
            "session_start_time = '';\nmode_of_operation= "
            "'\\x3c!=OrvanCT_Monitor=KZRMSG\\x3eMonitor\\x3c!/OrvanCT_Monitor\\x3e';\n"
            "server_ip= '10.0.0.1\\\\1';\n");
}

TEST_F(MenuActionTest, InventoryOfNodes) {
  for (const char* key : {"CPU", "MEM", "NoSuchNode"}) {
    SCOPED_TRACE(key);
    Device* found = dynamic_cast<Device*>(m_server->FindByType(key));
    // NoSuchNode falls back to the server itself, so its page must show the server's inventory,
    // label and status.
    Device& node = found != nullptr ? *found : *m_server;
    const std::vector<std::string> details = node.GetConfigDetails();
    ASSERT_FALSE(details.empty());
    // The node's key goes before device_key in the query because "key" is also the tail of that
    // name. The node_found=false line is expected only when the node that FindByType returns
    // carries another key than the one asked for, so the lookup must return a node even for an
    // unknown key.
    EXPECT_EQ(Get("InventoryDetails", "key=" + std::string(key) + "&device_key=KZRTEST0001"),
              InventoryLines(details) + "navigation_text='" + ScriptText(node.GetTreeLabel()) + "';\ntimer=60;\n" +
                  "status_meter='" + std::to_string(node.GetStatus()) + ".gif';\nsample_Time= '" +
                  m_server->GetSampleTimeDisplay() + "';\n" +
                  (m_server->FindByType(key)->GetNodeKey() == key ? "" : "node_found=false;\n"));
  }
  EXPECT_TRUE(Logged("websrv - Leave InventoryDetailsAction - success"));

  // From the agent's data: two processors of 3.0 and 2.8 GHz with 2 MB of
  // level 2 cache, a 2048 MB module in socket 3 of board 0, the model name
  // with its two blanks and the operating system with its version trimmed.
  const WrittenOut expected[] = {
      {"CPU", R"(\x3c!=CSST_Processors=KZRMSG\x3eProcessors\x3c!/CSST_Processors\x3e)",
       R"(Inventory[5] = 'Telvar Z4 Processor 3.0-GHz\x3c!=PRO_With=KZRMSG\x3e with \x3c!/PRO_With\x3e2MB L2)"
       R"(\x3c!=PRO_Cache=KZRMSG\x3e Cache\x3c!/PRO_Cache\x3e')"},
      {"MEM", R"(\x3c!=MSST_Memory=KZRMSG\x3eMemory\x3c!/MSST_Memory\x3e)",
       R"(Inventory[9] = '\x3c!=MSST_Socket=KZRMSG\x3eSocket \x3c!/MSST_Socket\x3e3: 2048\x26nbsp;MB dimm')"},
      {"NoSuchNode", "Brenmar  BX380 G3", "Inventory[11] = 'Microsoft Windows Server 2003, 5.2.3790'"},
  };
  // The loop above takes its expected values from the node's own getters and would follow a
  // mistake in them. These fixed texts pin the actual wording.
  for (const WrittenOut& e : expected) {
    ExpectWrittenOut(Get("InventoryDetails", "key=" + std::string(e.key) + "&device_key=KZRTEST0001"), e);
  }
}

// Every node of the storage branch answers its own page by its tree key,
// whichever storage families the shared server holds.
TEST_F(MenuActionTest, InventoryOfEveryStorageNode) {
  std::vector<Device*> nodes;
  // Walks the branch with an explicit stack, starting with the Storage node itself. Children are
  // pushed even when their parent is no Device, so devices below such a node are still reached.
  // The visiting order does not matter, as each page is checked on its own.
  std::vector<GenericObject*> pending = {m_server->FindByType("Storage")};
  while (!pending.empty()) {
    GenericObject* node = pending.back();
    pending.pop_back();
    if (auto* device = dynamic_cast<Device*>(node)) nodes.push_back(device);
    for (GenericObject* child : node->GetChildren()) pending.push_back(child);
  }
  int fibreChannel = 0;
  for (Device* node : nodes) {
    const std::string key = node->GetNodeKey();
    SCOPED_TRACE(key);
    // The key must lead back to this very node. If two nodes shared a key, one of them could never
    // show its page; it is also why no node_found line is expected below.
    ASSERT_EQ(m_server->FindByType(key), node);
    // Adds 1 when the key holds either marker and 0 otherwise, so a key with both would still
    // count once. Storage-HBA-3 and Storage-FCSB-5 count, Storage-AC-2 does not.
    fibreChannel += key.find("-HBA-") != std::string::npos || key.find("-FCSB-") != std::string::npos;
    EXPECT_EQ(Get("InventoryDetails", "key=" + key + "&device_key=KZRTEST0001"),
              InventoryLines(node->GetConfigDetails()) + "navigation_text='" + ScriptText(node->GetTreeLabel()) +
                  "';\ntimer=60;\n" + "status_meter='" + std::to_string(node->GetStatus()) + ".gif';\nsample_Time= '" +
                  m_server->GetSampleTimeDisplay() + "';\n");
  }
  // The Fibre Channel family: two adapters, the box and its logical drive.
  EXPECT_EQ(fibreChannel, 4);

  // One or two nodes of each storage family, from the agent's data and the
  // catalogue's model names.
  const WrittenOut expected[] = {
      {"Storage", R"(\x3c!=STOSST_Storage_Tree=KZRMSG\x3eStorage\x3c!/STOSST_Storage_Tree\x3e)",
       R"(Inventory[3] = '\x3cb\x3eE: CD-ROM\x3c/b\x3e')"},
      {"Storage-FCSB-5", "Rack 4 Storage (FC2000)", "Inventory[3] = 'Serial Number: SN-FC-0001'"},
      {"Storage-HBA-3", R"(FC2143 HBA\x3c!=KZRCT_In_Slot=KZRMSG\x3e in Slot \x3c!/KZRCT_In_Slot\x3e6)",
       "Inventory[1] = 'Orvan FC2143 2-Gb Fibre Channel Host Bus Adapter'"},
      {"Storage-AC-2", R"(Rampart 640\x3c!=KRCT_In_Slot=KZRMSG\x3e in Slot \x3c!/KRCT_In_Slot\x3e3)",
       R"(Inventory[3] = '128\x3c!=KACNT_MB_Cntlr_Cache=KZRMSG\x3e MB controller cache (\x3c!/KACNT_MB_Cntlr_Cache\x3e)"
       R"(32\x3c!=KACNT_MB_Read=KZRMSG\x3e MB Read / \x3c!/KACNT_MB_Read\x3e96\x3c!=KACNT_MB_Write=KZRMSG\x3e MB Write))"
       R"(\x3c!/KACNT_MB_Write\x3e')"},
      {"Storage-AC-2-SB-1-HD-2",
       R"(ID 2: 72.8-GB 15K\x3c!=KRPDT_Bracket_Array=KZRMSG\x3e (Array \x3c!/KRPDT_Bracket_Array\x3eB)"
       R"(\x3c!=KRPDT_Bracket=KZRMSG\x3e)\x3c!/KRPDT_Bracket\x3e)",
       R"(Inventory[3] = '\x3c!=KRPDT_Drive_Model=KZRMSG\x3eDrive Model: \x3c!/KRPDT_Drive_Model\x3eORVAN VD7285E1A2')"},
      {"Storage-SC-1",
       R"(\x3c!=SCT_Integrated=KZRMSG\x3eIntegrated \x3c!/SCT_Integrated\x3eDual Channel Wide Ultra3 SCSI)",
       "Inventory[1] = 'Embedded Dual Channel SCSI Controller'"},
      {"Storage-SC-1-SB-0-HD-0", R"(\x3c!=SDT_Disk=KZRMSG\x3eDisk \x3c!/SDT_Disk\x3e4 I: (ID 0))",
       "Inventory[1] = 'Orvan 36.4-GB Wide Ultra3 Hot-Plug Drive'"},
      {"Storage-IC-0", "Integrated IDE Controller",
       R"(Inventory[3] = '2\x3c!=ACTT_ATA_Disks=KZRMSG\x3e ATA Disk(s)\x3c!/ACTT_ATA_Disks\x3e')"},
  };
  for (const WrittenOut& e : expected) {
    ExpectWrittenOut(Get("InventoryDetails", "key=" + std::string(e.key) + "&device_key=KZRTEST0001"), e);
  }
}

TEST_F(MenuActionTest, StaticAnalysisOfTheServer) {
  std::vector<std::string> summary;
  m_server->GetConfigSummary(summary);
  ASSERT_GT(summary.size(), 4u);
  const std::string answer = Get("StaticAnalysis", "device_key=KZRTEST0001");
  // This page carries only the summary and the timer, without the label, meter and sample time of
  // a node's inventory page.
  EXPECT_EQ(answer, InventoryLines(summary) + "timer=60;\n");
  // The summary's HTML stays inside the literals.
  EXPECT_NE(answer.find("Server Name: \\x3cb\\x3e\\x3c!/OrvanST_Server_Name\\x3ewebsrv\\x3c/b\\x3e'\n"),
            std::string::npos)
      << answer;
  EXPECT_TRUE(Logged("Enter StaticAnalysisDetailsAction"));
  EXPECT_TRUE(Logged("websrv - Leave StaticAnalysisDetailsAction - success"));
}

TEST_F(MenuActionTest, DeviceMonitoredAndActive) {
  // The lookup goes by the number 1 given to AddServer in SetUp. The name in the query plays no
  // part when the server is found: the answer gives its key and the log its own name.
  EXPECT_EQ(
      Get("DeviceMonitored", "deviceKey=1&deviceName=whatever"),
      "monitored = true; \n device_key = 'KZRTEST0001' ; \nstatus=" + std::to_string(m_server->GetStatus()) + ";\n");
  EXPECT_TRUE(Logged("websrv - Leave DeviceMonitoredAction - monitored"));
  // No device key reads as 0, which no server has.
  EXPECT_EQ(Get("DeviceMonitored", "deviceName=o'neil"), "monitored = false; \n device_name = 'o\\'neil'; \n");
  EXPECT_TRUE(Logged("o'neil - Leave DeviceMonitoredAction - not monitored"));

  // Active once an analysis has run (with the trailing blank either way).
  EXPECT_EQ(Get("IsDeviceActive", "device_key=KZRTEST0001"), "Active = false; \n ");
  Sample(*m_server, "testsrv");
  ASSERT_TRUE(m_server->IsAnalysed());
  EXPECT_EQ(Get("IsDeviceActive", "device_key=KZRTEST0001"), "Active = true; \n ");
  EXPECT_TRUE(Logged("websrv - Leave IsDeviceActiveAction"));
}

// One row per action. DeviceMonitored leaves the query empty, since the test builds a different
// query for it.
struct MissingCase {
  const char* action;
  const char* query;   // the query after the server's key
  const char* answer;  // for a missing or busy server, "%s" for the key
  const char* leave;   // the leave line, "%s" for the key
};

// Shortens the server lookup to 3 tries 10 ms apart, so that the busy case gives up quickly.
class MissingServerTest : public ActionTest, public ::testing::WithParamInterface<MissingCase> {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    // The timing is not held by the fixture, so it is saved before the change and put back in
    // TearDown; otherwise later tests would run with the short one.
    m_saved = GetServerLookupTiming();
    SetServerLookupTiming({3, std::chrono::milliseconds(10)});
  }
  void TearDown() override {
    SetServerLookupTiming(m_saved);
    ActionTest::TearDown();
  }
  // The text with "%s" replaced by the key.
  static std::string With(std::string text, const std::string& key) {
    // The search resumes behind the inserted key, so a key that itself held "%s" would not be
    // replaced again without end. Text without the mark, such as TreeInput's leave line, comes
    // back unchanged.
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + key.size())) {
      text.replace(at, 2, key);
    }
    return text;
  }
  ServerLookupTiming m_saved;
};

TEST_P(MissingServerTest, MissingAndBusyServers) {
  const MissingCase& c = GetParam();
  ServerPtr server = AddServer("KZRTEST0001", "testsrv", "websrv", 1);
  // DeviceMonitored finds its server by number and echoes the name, so the key is sent as
  // deviceName; the other actions look the server up by device_key.
  const bool byDeviceKey = std::string(c.action) == "DeviceMonitored";

  // No server has the key; then a worker holds the server through every
  // attempt.
  struct Request {
    const char* key;
    const char* deviceKey;
    bool hold;
  };
  for (const Request& r : {Request{"NOPE", "7", false}, Request{"KZRTEST0001", "1", true}}) {
    SCOPED_TRACE(r.key);
    // TreeInput's leave line names no key. Without clearing the log, the line from the missing
    // server would satisfy the check for the busy one.
    ClearLog();
    if (r.hold) {
      ASSERT_TRUE(server->TryLock());
    }
    const std::string query = byDeviceKey ? "deviceKey=" + std::string(r.deviceKey) + "&deviceName=" + r.key
                                          : "device_key=" + std::string(r.key) + c.query;
    // EXPECT rather than ASSERT, because ASSERT would return at a mismatch and leave the server
    // locked.
    EXPECT_EQ(Get(c.action, query), With(c.answer, r.key));
    if (r.hold) server->Unlock();
    EXPECT_TRUE(Logged(With(c.leave, r.key))) << LogText();
  }
  // An action that could not reach the server must leave the flag set. TreeInput clears it once
  // the tree was sent; clearing it here would keep the page from reloading a tree it never got.
  EXPECT_TRUE(server->IsTreeChanged());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, MissingServerTest,
    ::testing::Values(
        MissingCase{"GetStatusDetails", "&key=CPU", "", "%s - Leave GetStatusDetailsAction - NULL server"},
        MissingCase{"GetGraphDetails", "&key=CPU", "", "%s - Leave GetGraphDetailsAction - NULL server"},
        MissingCase{"TreeInput", "", "", "Leave TreeInputAction - NULL server"},
        MissingCase{"TreeUpdate", "", "", "%s - Leave TreeUpdateAction - NULL server"},
        MissingCase{"MenuDetails", "", "", "%s - Leave MenuDetailsAction - NULL server"},
        MissingCase{"InventoryDetails", "&key=CPU", "", "%s - Leave InventoryDetailsAction - NULL server"},
        MissingCase{"StaticAnalysis", "", "", "%s - Leave StaticAnalysisDetailsAction - NULL server"},
        MissingCase{"IsDeviceActive", "", "Active = false; \n", "%s - Leave IsDeviceActiveAction - NULL server"},
        MissingCase{"DeviceMonitored", "", "monitored = false; \n device_name = '%s'; \n",
                    "%s - Leave DeviceMonitoredAction - not monitored"}),
    [](const ::testing::TestParamInfo<MissingCase>& p) { return std::string(p.param.action); });

}  // namespace
}  // namespace kzr::test
