// Configuration loads of whole simulated servers: the tree file, the summary
// lines, the schedule after a load, a changed object that invalidates the
// configuration, and loads that fail.
#include <gtest/gtest.h>

#include <filesystem>

#include "analyser/devices/cpu/CPUSubsystem.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "analyser/foundation/GenericObject.h"

namespace kzr::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

struct LoadCase {
  const char* community;
  const char* key;
  const char* model;
  int processors;
  const char* modelLine;  // the summary's second line
  const char* osLine;
  const char* usingLine;  // the processor part of the "Using" line
  const char* disksLine;  // the Windows physical disks' summary line
  bool scsi;              // the server has the embedded SCSI controller
  bool arrayController;   // the Rampart controller in slot 3
};

class ServerLoadTest : public ServerTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ServerLoadTest, FullLoadBuildsTreeFileAndSummary) {
  const LoadCase& c = GetParam();
  Own(std::string("INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Server_Name, "
                  "Sample_Seconds, Is_Monitored) VALUES (1, '") +
      c.key + "', 'srv', 0, 1)");
  auto server = MakeServer(c.key, c.community, "srv", 1, 0);
  Run(*server, m_now);

  ASSERT_FALSE(server->IsConfigInvalid()) << LogText();
  EXPECT_EQ(server->GetState(), ServerDevice::kStateOk);
  EXPECT_EQ(server->GetTreeLabel(), c.model);
  EXPECT_EQ(server->GetSerialNumber(), c.key);
  EXPECT_EQ(server->GetCpu().GetProcessorCount(), c.processors);
  EXPECT_EQ(server->GetChildCount(), 5);
  EXPECT_EQ(server->GetNodeSeq(), 1);
  EXPECT_TRUE(server->IsTreeChanged());
  EXPECT_TRUE(server->IsNewSession());
  // Times and schedule from the test's clock: the agent's 60 s interval
  // (written back to the row) and the network's overflow-check interval.
  EXPECT_EQ(server->GetCfgTime(), Sortable(kStart));
  EXPECT_EQ(server->GetSampleSeconds(), 60);
  EXPECT_EQ(OwnRows("SELECT Sample_Seconds FROM KZR_Monitored_Servers"), std::vector<std::string>{"60"});
  const uint32_t interval = static_cast<uint32_t>(server->GetOverflowCheckInterval());
  EXPECT_GE(interval, 10u);
  EXPECT_EQ(server->GetNextSample(), kStart + 60);
  EXPECT_EQ(server->GetNextOverflowCheck(), kStart + interval);
  EXPECT_EQ(server->NextRunTime(), std::min(kStart + 60, kStart + interval));
  EXPECT_FALSE(server->IsConfigDue(kStart + 1000));
  EXPECT_FALSE(server->IsSampleDue(server->NextRunTime() - 1));
  EXPECT_TRUE(server->IsSampleDue(server->NextRunTime()));

  // The tree file: the server's record, then processors, memory, network,
  // storage and PCI, each subsystem's own record under "Server".
  const std::vector<std::string> tree = Lines(ReadFile(TreeFile("srv")));
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree[0] + "\n", FormatTreeRecord("", 0, "Server", c.model, server->GetStatusKey()));
  size_t last = 0;
  for (GenericObject* child : server->GetChildren()) {
    const std::string prefix = "\"Server\",";
    size_t at = 0;
    for (size_t i = 1; i < tree.size(); ++i) {
      if (tree[i].rfind(prefix, 0) == 0 && tree[i].find("\"" + child->GetNodeKey() + "\"") != std::string::npos) {
        at = i;
        break;
      }
    }
    EXPECT_GT(at, last) << child->GetNodeKey() << " out of order in the tree file";
    last = at;
  }
  EXPECT_TRUE(Contains(tree, "\"NIC\",")) << "network adapters under the network node";
  // The ATA family: the integrated IDE controller with its mirrored pair.
  EXPECT_TRUE(Contains(tree, "\"Storage\",  4, \"Storage-IC-0\",  \"Integrated IDE Controller\","));
  EXPECT_TRUE(Contains(tree, "\"Storage-IC-0\",  4, \"Storage-IC-0-ID-1\","));
  // The SCSI family: the embedded controller (sorted after the IDE one) with
  // its enclosure bus and a bus that only its drive names.
  const std::string scsiController =
      "\"Storage\",  4, \"Storage-SC-1\",  \"\\x3c!=SCT_Integrated=KZRMSG\\x3eIntegrated "
      "\\x3c!/SCT_Integrated\\x3eDual Channel Wide Ultra3 SCSI\",";
  EXPECT_EQ(Contains(tree, scsiController), c.scsi);
  EXPECT_EQ(Contains(tree, "\"Storage-SC-1\",  4, \"Storage-SC-1-SB-1\","), c.scsi);
  EXPECT_EQ(Contains(tree, "\"Storage-SC-1-SB-1\",  4, \"Storage-SC-1-SB-1-HD-0\",  "
                           "\"\\x3c!=SDT_Disk=KZRMSG\\x3eDisk \\x3c!/SDT_Disk\\x3e5 J: (ID 3)\","),
            c.scsi);
  // The array family: the controller after the IDE and SCSI controllers
  // (slot order), its two arrays, then its buses.
  EXPECT_EQ(Contains(tree, "\"Storage\",  4, \"Storage-AC-2\",  \"Rampart 640"), c.arrayController);
  EXPECT_EQ(Contains(tree, "\"Storage-AC-2\",  4, \"Storage-AC-2-AR-1\","), c.arrayController);
  EXPECT_EQ(Contains(tree, "\"Storage-AC-2-AR-1\",  4, \"Storage-AC-2-AR-1-LD-0\","), c.arrayController);
  EXPECT_EQ(Contains(tree, "\"Storage-AC-2-SB-2\",  4, \"Storage-AC-2-SB-2-HD-0\","), c.arrayController);

  // The summary page.
  const std::vector<std::string> summary = server->GetConfigDetails();
  ASSERT_GE(summary.size(), 10u);
  EXPECT_EQ(summary[0], "<!=OrvanST_Server_model=KZRMSG>*Server Model<!/OrvanST_Server_model>");
  EXPECT_EQ(summary[1], c.modelLine);
  EXPECT_EQ(summary[2], std::to_string(c.processors) +
                            "<!=OrvanST_Sp_Phy_Pro=KZRMSG>&nbsp;Physical Processor(s)<!/OrvanST_Sp_Phy_Pro>");
  EXPECT_TRUE(Contains(summary, c.osLine));
  EXPECT_TRUE(Contains(summary, std::string("<!=OrvanST_Using_Sp=KZRMSG>Using&nbsp;<!/OrvanST_Using_Sp>") +
                                    c.usingLine + "<!=OrvanST_Space=KZRMSG> <!/OrvanST_Space>"));
  EXPECT_TRUE(Contains(summary, "<!=OrvanST_Address_Sp=KZRMSG>Addressing&nbsp<!/OrvanST_Address_Sp>"));
  EXPECT_TRUE(Contains(summary, c.disksLine));  // "_Total" is no disk

  // Releasing the configuration removes the tree file and the children.
  server->ReleaseConfig();
  EXPECT_FALSE(fs::exists(TreeFile("srv")));
  EXPECT_EQ(server->GetChildCount(), 0);
  EXPECT_TRUE(server->IsConfigInvalid());
  EXPECT_FALSE(server->IsNewSession());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerLoadTest,
    ::testing::Values(
        LoadCase{"testsrv", "KZRTEST0001", "Brenmar  BX380 G3", 2, "Brenmar  BX380 G3",
                 "Microsoft Windows Server 2003, 5.2.3790", "2<!=OrvanST_Pros=KZRMSG>&nbsp;processors<!/OrvanST_Pros>",
                 "6<!=OrvanST_Win_Phy_Disk=KZRMSG> Windows Physical Disks<!/OrvanST_Win_Phy_Disk>", true, true},
        LoadCase{"testsrv2", "KZRTEST0002", "Brenmar  BX580 G3", 1,
                 "Brenmar  BX580 G3<!=OrvanST_In_Slot=KZRMSG> in Slot <!/OrvanST_In_Slot>7"
                 "<!=OrvanST_Of=KZRMSG> of <!/OrvanST_OF>Rack 12 Enclosure"
                 "<!=OrvanST_Period=KZRMSG>.<!/OrvanST_Period>",
                 "Microsoft Windows 2000 Server, 5.0.2195", "<!=OrvanST_1_Pro=KZRMSG>1 processor<!/OrvanST_1_Pro>",
                 "<!=OrvanST_1_Win_Phy_Disk=KZRMSG>1 Windows Physical Disk<!/OrvanST_1_Win_Phy_Disk>", false, false}),
    [](const ::testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.community); });

class ServerLoadFailureTest : public ServerTest {};

TEST_F(ServerLoadFailureTest, ChangedSerialNumberInvalidatesTheConfiguration) {
  SnmpSimulator& sim = ServerEnvironment::Sim();
  ASSERT_TRUE(sim.SetOctets("testsrv2", ".1.3.6.1.4.1.232.2.2.2.1.0", "KZRTEST0002"));
  auto server = MakeServer("KZRTEST0002", "testsrv2", "srv2", 2, 0);
  Run(*server, m_now);
  ASSERT_FALSE(server->IsConfigInvalid()) << LogText();

  // testsrv2 has no new-data marker: every due sample goes ahead.
  ASSERT_TRUE(sim.SetOctets("testsrv2", ".1.3.6.1.4.1.232.2.2.2.1.0", "REPLACED01"));
  m_now = server->GetNextSample();
  Run(*server, m_now);
  ASSERT_TRUE(sim.SetOctets("testsrv2", ".1.3.6.1.4.1.232.2.2.2.1.0", "KZRTEST0002"));

  EXPECT_TRUE(server->IsConfigInvalid());
  EXPECT_EQ(server->GetState(), ServerDevice::kStateConfigInvalidated);
  EXPECT_EQ(server->GetStatus(), kStatusCritical);
  EXPECT_EQ(server->GetAnalysisMsgId(), kMsgConfigNotLoaded);
  EXPECT_EQ(server->NextRunTime(), m_now + ServerDevice::kCriticalErrorDelay);
  EXPECT_FALSE(fs::exists(TreeFile("srv2")));
  EXPECT_NE(LogText().find("srv2 - Invalidate config - one of the subsystem has invalidated config"),
            std::string::npos);

  // Due for loading again after the delay, and the load succeeds.
  EXPECT_FALSE(server->IsConfigDue(m_now + ServerDevice::kCriticalErrorDelay - 1));
  m_now += ServerDevice::kCriticalErrorDelay;
  EXPECT_TRUE(server->IsConfigDue(m_now));
  Run(*server, m_now);
  EXPECT_FALSE(server->IsConfigInvalid());
  EXPECT_EQ(server->GetCfgTime(), Sortable(m_now));
}

struct FailureCase {
  const char* community;
  const char* logText;
};

class ServerLoadFailsTest : public ServerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ServerLoadFailsTest, FailedLoadWaitsTheCriticalDelay) {
  const FailureCase& c = GetParam();
  auto server = MakeServer("KZRTEST0001", c.community, "broken", 1, 0, ServerEnvironment::DerivedSim());
  Run(*server, m_now);

  EXPECT_TRUE(server->IsConfigInvalid());
  EXPECT_EQ(server->GetState(), ServerDevice::kStateLoadFailed);
  EXPECT_EQ(server->GetErrorClass(), ServerDevice::kErrorHandled);
  EXPECT_EQ(server->GetStatus(), kStatusCritical);
  EXPECT_EQ(server->GetAnalysisMsgId(), kMsgConfigNotLoaded);
  EXPECT_EQ(server->NextRunTime(), kStart + ServerDevice::kCriticalErrorDelay);
  EXPECT_FALSE(server->IsConfigDue(kStart + 1));
  EXPECT_EQ(server->GetChildCount(), 0);
  EXPECT_FALSE(fs::exists(TreeFile("broken")));
  const std::string log = LogText();
  EXPECT_NE(log.find(std::string("broken - ") + c.logText), std::string::npos) << "[" << log << "]";
  EXPECT_NE(log.find("broken - Critical Error"), std::string::npos);
  EXPECT_NE(log.find("broken - Reschedule in 300 seconds"), std::string::npos);
  // The critical status reached the management database.
  EXPECT_EQ(Rows(DbFixture::kMgmtDsn, "SELECT perfstatus FROM kzrstatus WHERE devicekey = 1"),
            std::vector<std::string>{"5"});
}

INSTANTIATE_TEST_SUITE_P(Agents, ServerLoadFailsTest,
                         ::testing::Values(FailureCase{"noagent", "UpdateAgentVersion() returned false"},
                                           // The hot-plug support object is read by GET and its
                                           // absence throws inside the PCI load.
                                           FailureCase{"nohotplug", "LoadConfig - PCI load failed"}),
                         [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.community); });

TEST_F(ServerLoadFailureTest, FailedPciLoadLeavesNetworkAndStorageUntouched) {
  auto server = MakeServer("KZRTEST0001", "nohotplug", "broken", 1, 0, ServerEnvironment::DerivedSim());
  ASSERT_TRUE(server->OpenSNMP());
  EXPECT_FALSE(server->LoadConfig(server->GetSession()));
  server->CloseSession();
  const std::string log = LogText();
  EXPECT_EQ(log.find("NIC load failed"), std::string::npos);
  EXPECT_EQ(log.find("Storage load failed"), std::string::npos);
  EXPECT_TRUE(server->GetCpu().IsConfigInvalid());  // released by the critical-error handling
  EXPECT_TRUE(server->GetPci().IsConfigInvalid());
}

}  // namespace
}  // namespace kzr::test
