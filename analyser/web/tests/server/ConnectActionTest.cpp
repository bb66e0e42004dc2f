// Putting a second simulated server under monitoring with Connect and taking
// it out with Disconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "analyser/web/Actions.h"
#include "analyser/web/tests/server/ActionTestSupport.h"

namespace kzr::test {
namespace {

namespace fs = std::filesystem;

class ConnectActionTest : public ActionTest {
 protected:
  static std::string ConnectQuery(const std::string& guid, const std::string& name) {
    return "guid=" + guid + "&device_key=2&DeviceName=" + name + "&DeviceIp=" + ActionEnvironment::Sim().Address() +
           "&Community=testsrv2&SampleRate=90&SamplesToAnalyze=5&ModeOfOperation=3";
  }
  static ServerPtr Find(const std::string& key) {
    ServerManager& manager = *GetServerManager();
    LockHolder hold(manager.GetListLock());
    return manager.FindByKey(key);
  }
  static int CountKey(const std::string& key) {
    ServerManager& manager = *GetServerManager();
    LockHolder hold(manager.GetListLock());
    int n = 0;
    for (int32_t i = 0; i < manager.Count(); ++i) {
      ServerPtr s = manager.GetServer(i);
      if (s && s->GetKey() == key) ++n;
    }
    return n;
  }
};

TEST_F(ConnectActionTest, ConnectMonitorAndDisconnect) {
  EXPECT_EQ(Get("Connect", ConnectQuery("KZRTEST0002", "web2")), "device_key= 'KZRTEST0002'");
  EXPECT_TRUE(Logged("Entering ConnectAction"));
  EXPECT_TRUE(Logged("web2 - Leave ConnectAction - added server"));
  ServerPtr server = Find("KZRTEST0002");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->GetName(), "web2");
  EXPECT_EQ(server->GetDeviceKey(), 2);
  EXPECT_EQ(server->GetIpAddress(), ActionEnvironment::Sim().Address());
  EXPECT_EQ(server->GetCommunity(), "testsrv2");
  EXPECT_EQ(server->GetSampleSeconds(), 90);
  EXPECT_EQ(server->GetAnalysisSamples(), 5);
  EXPECT_EQ(server->GetMode(), 3);
  EXPECT_TRUE(server->IsActive());

  // The same key again changes nothing.
  EXPECT_EQ(Get("Connect", ConnectQuery("KZRTEST0002", "other")), "device_key= 'KZRTEST0002'");
  EXPECT_TRUE(Logged("other - Leave ConnectAction - already there"));
  EXPECT_EQ(CountKey("KZRTEST0002"), 1);
  EXPECT_EQ(server->GetName(), "web2");

  // A worker's load, then the server's pages.
  server->SetClock([this] { return m_now; });
  Load(*server);
  ASSERT_TRUE(fs::exists(TreeFile("web2")));
  const std::string menu = Get("MenuDetails", "device_key=KZRTEST0002");
  EXPECT_NE(menu.find("server_name = 'web2';\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("mode_of_operation= '\\x3c!=OrvanCT_Monitor_Log_Alert=KZRMSG\\x3eMonitor, Log \\x26 "
                      "Alert\\x3c!/OrvanCT_Monitor_Log_Alert\\x3e';\n"),
            std::string::npos)
      << menu;
  EXPECT_EQ(AnswerLines(Get("TreeInput", "device_key=KZRTEST0002")).size(),
            AnswerLines(ReadFile(TreeFile("web2"))).size());

  // Disconnect: out of monitoring, tree file removed; the server stays in
  // the list for a worker to delete.
  EXPECT_EQ(Get("Disconnect", "device_key=KZRTEST0002"), "success");
  EXPECT_TRUE(Logged("Enter DisconnectAction"));
  EXPECT_TRUE(Logged("web2 - Leave DisconnectAction success"));
  EXPECT_FALSE(server->IsActive());
  EXPECT_FALSE(fs::exists(TreeFile("web2")));
  EXPECT_EQ(CountKey("KZRTEST0002"), 1);

  // Again: no tree file to remove.
  EXPECT_EQ(Get("Disconnect", "device_key=KZRTEST0002"), "");
  EXPECT_TRUE(Logged("web2 - Leave DisconnectAction failure"));
}

TEST_F(ConnectActionTest, DisconnectOfAnUnknownKey) {
  AddServer("KZRTEST0001", "testsrv", "websrv", 1);
  // Compared exactly: no white space removed.
  EXPECT_EQ(Get("Disconnect", "device_key=KZRTEST0001%20"), "success");
  EXPECT_EQ(Get("Disconnect", "device_key=NOPE"), "success");
  EXPECT_EQ(LogText().find("Leave DisconnectAction"), std::string::npos) << LogText();
  EXPECT_TRUE(Find("KZRTEST0001")->IsActive());
}

TEST_F(ConnectActionTest, ConnectWithoutParameters) {
  EXPECT_EQ(Get("Connect", ""), "device_key= ''");
  EXPECT_EQ(Get("Connect", "DeviceName=again"), "device_key= ''");
  EXPECT_TRUE(Logged("again - Leave ConnectAction - already there"));
  ServerPtr server = Find("");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->GetDeviceKey(), 0);
  EXPECT_EQ(server->GetSampleSeconds(), 0);
  EXPECT_EQ(server->GetMode(), 0);
  // Quotes in the key stay inside the answer's literal.
  EXPECT_EQ(Get("Connect", "guid=a'b%22c"), "device_key= 'a\\'b\\\"c'");
}

TEST_F(ConnectActionTest, ConcurrentConnectsAddOneServer) {
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(std::async(std::launch::async, [] { return Get("Connect", ConnectQuery("SAME", "same")); }));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), "device_key= 'SAME'");
  EXPECT_EQ(CountKey("SAME"), 1);
}

TEST_F(ConnectActionTest, DisconnectWaitsForTheWorkersRun) {
  ServerPtr server = AddServer("KZRTEST0001", "testsrv", "websrv", 1);
  Load(*server);
  // A worker holds the server: Disconnect waits for it rather than giving up.
  ASSERT_TRUE(server->TryLock());
  auto answer = std::async(std::launch::async, [] { return Get("Disconnect", "device_key=KZRTEST0001"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server->IsActive());
  EXPECT_TRUE(fs::exists(TreeFile("websrv")));
  server->Unlock();
  EXPECT_EQ(answer.get(), "success");
  EXPECT_FALSE(server->IsActive());
  EXPECT_FALSE(fs::exists(TreeFile("websrv")));
}

// A caller that invents keys adds at most the limit per minute; a key
// already monitored is still answered.
TEST_F(ConnectActionTest, ConnectAddsAtMostTheLimitPerMinute) {
  SetConnectAddsPerMinute(3);
  for (int i = 0; i < 3; ++i) {
    const std::string key = "INVENTED" + std::to_string(i);
    EXPECT_EQ(Get("Connect", ConnectQuery(key, "n" + std::to_string(i))), "device_key= '" + key + "'");
  }
  EXPECT_EQ(Get("Connect", ConnectQuery("INVENTED3", "n3")), "device_key= '';");
  EXPECT_TRUE(Logged("n3 - Leave ConnectAction - refused: the limit of servers added per minute is reached"));
  EXPECT_FALSE(Find("INVENTED3"));
  EXPECT_EQ(Get("Connect", ConnectQuery("INVENTED0", "n0")), "device_key= 'INVENTED0'");
  SetConnectAddsPerMinute(kConnectAddsPerMinute);
}

// Texts from the request come back escaped, so that nothing in them reads as
// markup or ends the answer's literal.
TEST_F(ConnectActionTest, RequestTextsComeBackEscaped) {
  EXPECT_EQ(Get("Connect", ConnectQuery("%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E", "x")),
            "device_key= '\\x3cimg src=x onerror=alert(1)\\x3e'");
  EXPECT_EQ(Get("DeviceMonitored", "deviceKey=999&deviceName=%3Cscript%3E'%0A"),
            "monitored = false; \n device_name = '\\x3cscript\\x3e\\'\\n'; \n");
  // A line break in a request value cannot forge a log line.
  EXPECT_TRUE(Logged("<script>'\\x0a - Leave DeviceMonitoredAction - not monitored"));
}

TEST_F(ConnectActionTest, AdminConnectAnswersNothing) {
  EXPECT_EQ(Get("AdminConnect", "guid=X"), "");
  EXPECT_EQ(LogText(), "");
  EXPECT_FALSE(Find("X"));
}

}  // namespace
}  // namespace kzr::test
