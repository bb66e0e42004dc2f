// The status and graph answers of a monitored server's nodes, after a load
// and a few samples of the simulated server, and before any load.
#include <gtest/gtest.h>

#include <regex>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/ScriptText.h"
#include "analyser/web/tests/server/ActionTestSupport.h"

namespace kzr::test {
namespace {

class StatusGraphActionTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    m_server = AddServer("KZRTEST0001", "testsrv", "websrv", 1);
    Load(*m_server);
    for (int i = 0; i < 3; ++i) Sample(*m_server, "testsrv");
  }
  Device& Node(const std::string& key) {
    Device* node = dynamic_cast<Device*>(m_server->FindByType(key));
    return node != nullptr ? *node : *m_server;
  }
  // The line a node answer ends with when the key it names is no node's.
  std::string NotFound(const std::string& key) {
    return key.empty() || m_server->FindByType(key)->GetNodeKey() == key ? "" : "node_found=false;\n";
  }
  std::string StatusAnswer(const std::string& key) {
    Device& node = Node(key);
    return Joined(node.GetStatusDetails()) + "sample_Time= '" + m_server->GetSampleTimeDisplay() + "';\n" +
           "navigation_text='" + ScriptText(node.GetTreeLabel()) + "';\n" + "status_text='" +
           ScriptText(node.GetAnalysisMessage()) + "';\n" + "action_text='" + ScriptText(node.GetActionMessage()) +
           "';\n" + "timer=60;\n" + "status_meter='" + std::to_string(node.GetStatus()) + ".gif';\n" + NotFound(key);
  }
  std::string GraphAnswer(const std::string& key) {
    Device& node = Node(key);
    return Joined(node.GetGraphDetails()) + "sample_Time= '" + m_server->GetSampleTimeDisplay() + "';\n" +
           "navigation_text='" + ScriptText(node.GetTreeLabel()) + "';\n" + "timer=60;\n" + "num_of_samples =3;\n" +
           "status_meter='" + std::to_string(node.GetStatus()) + ".gif';\n" + NotFound(key) +
           Joined(node.GetGraphValueLines());
  }

  void TearDown() override {
    m_server.reset();
    ActionTest::TearDown();
  }

  ServerPtr m_server;
};

TEST_F(StatusGraphActionTest, StatusOfNodesAfterSamples) {
  ASSERT_FALSE(m_server->GetSampleTimeDisplay().empty());
  // A node by its tree key; the server node for an empty or unknown key.
  for (const char* key : {"CPU", "MEM", "NIC", "", "NoSuchNode"}) {
    SCOPED_TRACE(key);
    const std::string answer = Get("GetStatusDetails", "key=" + std::string(key) + "&device_key=KZRTEST0001");
    EXPECT_EQ(answer, StatusAnswer(key));
    const std::vector<std::string> lines = AnswerLines(answer);
    ASSERT_GT(lines.size(), 6u) << "metric lines expected";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(Status\[0\] = new StatusDetails\('.+', [0-9.]+, [0-9.]+, [0-9.]+, [0-9.]+\)\n)")))
        << lines[0];
  }
  // The pages name the node first: "key" also occurs inside "device_key".
  EXPECT_NE(Get("GetStatusDetails", "key=CPU&device_key=KZRTEST0001"),
            Get("GetStatusDetails", "key=MEM&device_key=KZRTEST0001"));
  // Named the other way round, the node's key read is the serial number:
  // no node has it, and the answer says so.
  EXPECT_EQ(Get("GetStatusDetails", "device_key=KZRTEST0001&key=CPU"), StatusAnswer("KZRTEST0001"));
  EXPECT_TRUE(Logged("Enter GetStatusDetailsAction"));
  EXPECT_TRUE(Logged("websrv - Leave GetStatusDetailsAction"));

  // The agent's load is light (processors 35 % busy, few page reads, ports
  // far below their speed): each family reports its normal text.
  const WrittenOut expected[] = {
      {"CPU", R"(\x3c!=CSST_Processors=KZRMSG\x3eProcessors\x3c!/CSST_Processors\x3e)",
       "status_text='Average processor utilization is normal (75% or less).';"},
      {"MEM", R"(\x3c!=MSST_Memory=KZRMSG\x3eMemory\x3c!/MSST_Memory\x3e)",
       "status_text='Paging is low (5 page reads per second or fewer): memory is sufficient.';"},
      {"NIC", R"(\x3c!=NSST_Netwk_Connections=KZRMSG\x3eNetwork Connections\x3c!/NSST_Netwk_Connections\x3e)",
       "status_text='All active network ports are operating within normal utilization.';"},
      {"", "Brenmar  BX380 G3", "status_text='Server performance is normal.';"},
  };
  for (const WrittenOut& e : expected) {
    ExpectWrittenOut(Get("GetStatusDetails", "key=" + std::string(e.key) + "&device_key=KZRTEST0001"), e);
  }
}

TEST_F(StatusGraphActionTest, StatusLevelAndMessageTextsOfANode) {
  // Texts with quotes from the message tables stay one script literal.
  Node("CPU").SetStatusMessages(3, 3220, 3250);
  const std::string answer = Get("GetStatusDetails", "key=CPU&device_key=KZRTEST0001%20%20");
  EXPECT_NE(answer.find("status_text='The port\\'s utilization is high (above 50%, up to 60% of its speed) "
                        "in full duplex.';\n"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("action_text='Not every port of this team is connected: connect the team\\'s other "
                        "ports to the network so that they share the load.';\n"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("timer=60;\nstatus_meter='3.gif';\n"), std::string::npos) << answer;
}

TEST_F(StatusGraphActionTest, GraphOfNodesAfterSamples) {
  for (const char* key : {"CPU", "MEM", "", "NoSuchNode"}) {
    SCOPED_TRACE(key);
    const std::string answer = Get("GetGraphDetails", "key=" + std::string(key) + "&device_key=KZRTEST0001");
    EXPECT_EQ(answer, GraphAnswer(key));
    const std::vector<std::string> lines = AnswerLines(answer);
    ASSERT_GT(lines.size(), 5u);
    // Three samples held: three values in the series.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(ArrayValues = '[^',]+,[^',]+,[^',]+' \n)"))) << lines[0];
    EXPECT_EQ(lines[1].rfind("Graph[0] = new GraphDetails('", 0), 0u) << lines[1];
    // Last, the three values as recorded, for the hover.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(GraphValues\[\d+\] = '[^',]+,[^',]+,[^',]+';\n)")))
        << lines.back();
  }
  EXPECT_TRUE(Logged("websrv - Leave GetGraphDetailsAction"));

  const WrittenOut expected[] = {
      {"CPU", R"(\x3c!=CSST_Processors=KZRMSG\x3eProcessors\x3c!/CSST_Processors\x3e)", "num_of_samples =3;"},
      {"MEM", R"(\x3c!=MSST_Memory=KZRMSG\x3eMemory\x3c!/MSST_Memory\x3e)", "num_of_samples =3;"},
      {"", "Brenmar  BX380 G3", "num_of_samples =3;"},
  };
  for (const WrittenOut& e : expected) {
    ExpectWrittenOut(Get("GetGraphDetails", "key=" + std::string(e.key) + "&device_key=KZRTEST0001"), e);
  }
}

TEST_F(ActionTest, ServerNotLoadedAnswersTheServerNode) {
  ServerPtr server = AddServer("FRESH", "testsrv", "fresh", 2);
  const std::string status = "sample_Time= '';\nnavigation_text='';\nstatus_text='" +
                             ScriptText(server->GetAnalysisMessage()) + "';\naction_text='';\ntimer=0;\n" +
                             "status_meter='0.gif';\nnode_found=false;\n";
  // No tree yet: no node is found.
  EXPECT_EQ(Get("GetStatusDetails", "key=CPU&device_key=FRESH"), status);
  EXPECT_EQ(Get("GetGraphDetails", "key=CPU&device_key=FRESH"),
            "sample_Time= '';\nnavigation_text='';\ntimer=0;\nnum_of_samples =3;\nstatus_meter='0.gif';\n"
            "node_found=false;\n");
  EXPECT_NE(status.find("Status Not Known"), std::string::npos);
}

}  // namespace
}  // namespace kzr::test
