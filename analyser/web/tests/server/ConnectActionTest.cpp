// Putting a second simulated server under monitoring with Connect and taking
// it out with Disconnect.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "analyser/web/Actions.h"
#include "analyser/web/tests/server/ActionTestSupport.h"
#include "tests/support/HttpClient.h"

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

// Request bytes that are no UTF-8 come back as U+FFFD, one for each byte that
// starts no character, as agent texts read; the answer stays UTF-8. The key
// itself keeps its bytes: later requests with the same bytes find the server.
TEST_F(ConnectActionTest, BytesThatAreNoUtf8ComeBackAsReplacementCharacters) {
  const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* encoded;  // as the request carries it
    const char* raw;      // the decoded bytes
    std::string shown;    // between the answer's quotes
  };
  const Case cases[] = {
      {"AB%ffCD",
       "AB\xff"
       "CD",
       "AB" + kBad + "CD"},                                                           // a lone 0xff
      {"cut%E2%82", "cut\xE2\x82", "cut" + kBad + kBad},                              // a cut sequence at the end
      {"cut%E2%82x", "cut\xE2\x82x", "cut" + kBad + kBad + "x"},                      // ... and inside
      {"lone%80", "lone\x80", "lone" + kBad},                                         // a lone continuation byte
      {"over%C0%AF", "over\xC0\xAF", "over" + kBad + kBad},                           // an overlong "/"
      {"sur%ED%A0%80", "sur\xED\xA0\x80", "sur" + kBad + kBad + kBad},                // a surrogate (U+D800)
      {"big%F4%90%80%80", "big\xF4\x90\x80\x80", "big" + kBad + kBad + kBad + kBad},  // above U+10FFFF
      {"euro%E2%82%AC", "euro\xE2\x82\xAC", "euro\xE2\x82\xAC"},                      // well formed: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    const std::string answer = Get("Connect", ConnectQuery(c.encoded, c.encoded));
    EXPECT_EQ(answer, "device_key= '" + c.shown + "'");
    EXPECT_TRUE(IsUtf8(answer));
    EXPECT_EQ(Get("DeviceMonitored", std::string("deviceKey=999&deviceName=") + c.encoded),
              "monitored = false; \n device_name = '" + c.shown + "'; \n");
    // The server has the request's bytes as its key and is found by them.
    ServerPtr server = Find(c.raw);
    ASSERT_TRUE(server);
    // Found, not yet analysed (a missing server's answer has no last blank).
    EXPECT_EQ(Get("IsDeviceActive", std::string("device_key=") + c.encoded), "Active = false; \n ");
    const std::string menu = Get("MenuDetails", std::string("device_key=") + c.encoded);
    EXPECT_NE(menu.find("server_name = '" + c.shown + "';\n"), std::string::npos) << menu;
    EXPECT_TRUE(IsUtf8(menu));
  }
  // The log writes such bytes as \xHH, as before.
  EXPECT_TRUE(Logged("AB\\xffCD - Leave ConnectAction - added server"));

  // A whole request over a plain client: the answer's bytes and type.
  httplib::Client client("127.0.0.1", ActionEnvironment::Port());
  client.set_url_encode(false);
  httplib::Result res = client.Get("/KZR/Connect?guid=AB%ffCD");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->body, "device_key= 'AB\xEF\xBF\xBD"
                       "CD'");
}

TEST_F(ConnectActionTest, AdminConnectAnswersNothing) {
  EXPECT_EQ(Get("AdminConnect", "guid=X"), "");
  EXPECT_EQ(LogText(), "");
  EXPECT_FALSE(Find("X"));
}

}  // namespace
}  // namespace kzr::test
