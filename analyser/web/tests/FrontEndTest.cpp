// The extension as the HTTP server calls it: pages with markers, the header
// rule, the writer, requests at once, and a shutdown while requests run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analyser/foundation/InstallFolder.h"
#include "analyser/web/ActionTable.h"
#include "analyser/web/HttpFrontEnd.h"
#include "analyser/web/QueryString.h"
#include "analyser/foundation/ScriptText.h"
#include "tests/support/TestEnv.h"

namespace {

constexpr const char* kSection = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n";

// ---- tags of the test table

int EchoTag(PexoControlBlock* ecb, PexoWriter write) {
  QueryString q(ecb->lpszQueryString);
  write(ecb, "Echo = '%s';\n", ScriptText(q.GetValue("v")).c_str());
  return 0;
}

int FormatTag(PexoControlBlock* ecb, PexoWriter write) {
  write(ecb, "N = %d; U = %u; F = %.2f; S = '%s'; P = '100%%';\n", -5, 7u, 2.5, "txt");
  // A long answer built from many writes, and one long write.
  for (int i = 0; i < 2000; ++i) write(ecb, "L[%d] = %d;\n", i, i * 2);
  write(ecb, "Big = '%s';\n", std::string(100000, 'x').c_str());
  QueryString posted(ecb->lpbData);
  write(ecb, "Posted = '%s'; Bytes = %u; Method = '%s';\n", ScriptText(posted.GetValue("p")).c_str(), ecb->cbTotalBytes,
        ecb->lpszMethod);
  return 0;
}

// Holds every request until `g_gateTarget` requests are inside at once (or a
// generous limit passes), then answers whether they all met.
std::mutex g_gateMutex;
std::condition_variable g_gateChanged;
int g_gateInside = 0;
int g_gateTarget = 0;
bool g_gateOpen = false;  // for the shutdown test: released by the test

int GateTag(PexoControlBlock* ecb, PexoWriter write) {
  std::unique_lock<std::mutex> lock(g_gateMutex);
  ++g_gateInside;
  g_gateChanged.notify_all();
  const bool met = g_gateChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_gateInside >= g_gateTarget; });
  write(ecb, "Met = %d;\n", met ? 1 : 0);
  return 0;
}

int HoldTag(PexoControlBlock* ecb, PexoWriter write) {
  std::unique_lock<std::mutex> lock(g_gateMutex);
  ++g_gateInside;
  g_gateChanged.notify_all();
  g_gateChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_gateOpen; });
  write(ecb, "Done = 1;\n");
  return 0;
}

const PexoHtmlTag kTestTags[] = {
    {"Echo", &EchoTag}, {"Format", &FormatTag}, {"Gate", &GateTag}, {"Hold", &HoldTag}, {nullptr, nullptr}};

// A server with the service's extension over a temporary installation.
class FrontEnd {
 public:
  FrontEnd() : m_registry(std::string(kSection) + "ExtensionBase=" + m_install.Path() + "\n") {
    kzr::test::WriteFile(m_install.File("htm/Page.htm"), "<script>\n<%=Echo%>\n<%=NoSuchTag%>x</script>");
    kzr::test::WriteFile(m_install.File("htm/img/Logo.GIF"), "GIF89a");
    kzr::test::WriteFile(m_install.File("htm/common.js"), "var x = 1;");
    kzr::test::WriteFile(m_install.File("htm/chart.umd.js"), "var y = 1;");
    kzr::test::WriteFile(m_install.File("htm/tree.v2/data.gif"), "GIF89a");
    PexoStartupBlock block{};
    GetExtensionInfo(&block);
    block.dwPortChoice = kPexoPortAnyFree;
    EXPECT_TRUE(PexoStartupHTTPServer(&block, &m_handle));
    PexoExtensionRecord record{};
    FillExtensionRecord(&record);
    EXPECT_TRUE(PexoRegisterIsapiExtension(m_handle, &record));
    EXPECT_TRUE(PexoExportHtmlTags(m_handle, "/KZR", kTestTags));
  }
  ~FrontEnd() {
    if (m_handle != 0) PexoShutdownHTTPServer(m_handle);
  }
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", PexoGetServerPort(m_handle));
    c.set_read_timeout(120, 0);
    return c;
  }
  PexoServerHandle Handle() const { return m_handle; }
  void Forget() { m_handle = 0; }

 private:
  kzr::test::TempDir m_install{"kzr-web-front"};
  kzr::test::ScopedRegistry m_registry;
  PexoServerHandle m_handle = 0;
};

TEST(FrontEndTest, ServesPagesWithMarkersExpanded) {
  FrontEnd front;
  httplib::Client client = front.Client();
  httplib::Result res = client.Get("/KZR/Page.htm?v=it%27s%3C%2Fscript%3E");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<script>\nEcho = 'it\\'s\\x3c/script\\x3e';\n\nx</script>");
  // An action by its own name answers alone; an unknown name finds nothing.
  res = client.Get("/kzr/Echo?v=A%20B");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "Echo = 'A B';\n");
  res = client.Get("/KZR/Missing.htm");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST(FrontEndTest, HeaderRuleOverHttp) {
  FrontEnd front;
  httplib::Client client = front.Client();
  struct Case {
    const char* path;
    const char* type;
    bool cached;
  };
  const Case cases[] = {
      {"/KZR/img/Logo.GIF", "image/gif", true},
      {"/KZR/Page.htm", "text/html", false},
      {"/KZR/common.js", "application/javascript", false},
      {"/KZR/chart.umd.js", "application/javascript", false},
      // An action's answer is data, never a page.
      {"/KZR/Echo", "text/plain; charset=utf-8", false},
      // The extension runs from the first "." of the path: ".v2/data.gif".
      {"/KZR/tree.v2/data.gif", "text/html", false},
  };
  for (const Case& c : cases) {
    httplib::Result res = client.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res->get_header_value("Expires"), "0") << c.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), c.cached ? "max-age=7200, must-revalidate" : "") << c.path;
  }
}

// What HttpExtensionProc hands the server-support function, call by call.
struct SupportCall {
  uint32_t code;
  std::string text;
  bool sizeAndTypeNull;
};
thread_local std::vector<SupportCall>* t_calls = nullptr;

int RecordSupport(PexoConnId, uint32_t code, void* buffer, uint32_t* size, uint32_t* type) {
  t_calls->push_back(
      {code, buffer != nullptr ? static_cast<const char*>(buffer) : "<null>", size == nullptr && type == nullptr});
  return 1;
}

TEST(FrontEndTest, HeaderRuleCalls) {
  const std::vector<SupportCall> gif = {{kPexoReqSendHeader, "Content-type: image/gif", true},
                                        {kPexoReqSendHeader, "Cache-Control: max-age=7200, must-revalidate", true},
                                        {kPexoReqSendHeader, "Expires: 0", true},
                                        {kPexoReqEndOfHeaders, "<null>", true}};
  const std::vector<SupportCall> text = {{kPexoReqSendHeader, "Content-type: text/html", true},
                                         {kPexoReqSendHeader, "Expires: 0", true},
                                         {kPexoReqEndOfHeaders, "<null>", true}};
  const std::pair<const char*, bool> cases[] = {
      {"/KZR/a.gif", true},  {"/KZR/A.GiF", true}, {"/KZR/a.htm", false},     {".gif", false},
      {"/KZR/noext", false}, {"", false},          {"/KZR/a.gif.htm", false}, {"/x.gif", true},
  };
  for (const auto& [path, isGif] : cases) {
    std::vector<SupportCall> calls;
    t_calls = &calls;
    PexoControlBlock ecb{};
    ecb.lpszPathInfo = path;
    ecb.ServerSupportFunction = &RecordSupport;
    EXPECT_EQ(HttpExtensionProc(&ecb), 1u);
    const std::vector<SupportCall>& want = isGif ? gif : text;
    ASSERT_EQ(calls.size(), want.size()) << path;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(calls[i].code, want[i].code) << path;
      EXPECT_EQ(calls[i].text, want[i].text) << path;
      EXPECT_TRUE(calls[i].sizeAndTypeNull) << path;
    }
  }
  t_calls = nullptr;
}

TEST(FrontEndTest, WriterFormatsAndAppends) {
  FrontEnd front;
  httplib::Client client = front.Client();
  httplib::Result res = client.Post("/KZR/Format", "p=a%27b&q=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const std::string& body = res->body;
  EXPECT_EQ(body.rfind("N = -5; U = 7; F = 2.50; S = 'txt'; P = '100%';\n", 0), 0u) << body.substr(0, 80);
  EXPECT_NE(body.find("L[0] = 0;\nL[1] = 2;\n"), std::string::npos);
  EXPECT_NE(body.find("L[1999] = 3998;\n"), std::string::npos);
  EXPECT_NE(body.find("Big = '" + std::string(100000, 'x') + "';\n"), std::string::npos);
  EXPECT_NE(body.find("Posted = 'a\\'b'; Bytes = 11; Method = 'POST';\n"), std::string::npos);
}

TEST(FrontEndTest, RequestsRunAtTheSameTime) {
  FrontEnd front;
  constexpr int kRequests = 12;
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_gateInside = 0;
    g_gateTarget = kRequests;
  }
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(std::async(std::launch::async, [&front] {
      httplib::Client client = front.Client();
      httplib::Result res = client.Get(std::string("/KZR/Page.htm?v=x").c_str());
      httplib::Result gate = client.Get("/KZR/Gate");
      return (res ? res->body : std::string("no page")) + "|" + (gate ? gate->body : std::string("no answer"));
    }));
  }
  for (auto& a : answers) {
    EXPECT_EQ(a.get(), "<script>\nEcho = 'x';\n\nx</script>|Met = 1;\n");
  }
}

TEST(FrontEndTest, ShutdownWaitsForRequestsInProgress) {
  auto front = std::make_unique<FrontEnd>();
  constexpr int kRequests = 4;
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_gateInside = 0;
    g_gateOpen = false;
  }
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(std::async(std::launch::async, [&front] {
      httplib::Client client = front->Client();
      httplib::Result res = client.Get("/KZR/Hold");
      return res ? res->body : std::string("no answer");
    }));
  }
  {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    ASSERT_TRUE(g_gateChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_gateInside == kRequests; }));
  }
  // The service's stop: the wait ends, then the server stops while the
  // requests still run; the stop returns only once they have answered.
  const PexoServerHandle handle = front->Handle();
  std::thread waiter([handle] { PexoWaitForShutdown(handle); });
  EXPECT_TRUE(PexoSignalShutdown(handle));
  waiter.join();
  std::future<bool> stopped = std::async(std::launch::async, [handle] { return PexoShutdownHTTPServer(handle); });
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_gateOpen = true;
  }
  g_gateChanged.notify_all();
  EXPECT_TRUE(stopped.get());
  front->Forget();
  for (auto& a : answers) EXPECT_EQ(a.get(), "Done = 1;\n");
  // Nothing answers any more; the handle is gone.
  EXPECT_EQ(PexoGetServerPort(handle), 0);
}

TEST(FrontEndTest, ActionTableInOrder) {
  const char* const names[] = {"Connect",
                               "AdminConnect",
                               "Disconnect",
                               "TreeInput",
                               "TreeUpdate",
                               "GetStatusDetails",
                               "MenuDetails",
                               "InventoryDetails",
                               "DeviceMonitored",
                               "StaticAnalysis",
                               "GetGraphDetails",
                               "IsDeviceActive",
                               "GetDiscoveredServerList",
                               "GetLicensedServerList",
                               "GetModifyServerList"};
  const PexoHtmlTag* table = GetActionTable();
  ASSERT_EQ(table, ActionTable);
  size_t i = 0;
  for (; table[i].tag != nullptr; ++i) {
    ASSERT_LT(i, std::size(names));
    EXPECT_STREQ(table[i].tag, names[i]);
    EXPECT_NE(table[i].handler, nullptr);
  }
  EXPECT_EQ(i, std::size(names));
  EXPECT_EQ(table[i].handler, nullptr);
}

TEST(FrontEndTest, ExtensionRecordAndVersion) {
  kzr::test::TempDir install("kzr-web-rec");
  {
    kzr::test::ScopedRegistry registry(std::string(kSection) + "ExtensionBase=" + install.Path() + "\n");
    PexoExtensionRecord record{};
    FillExtensionRecord(&record);
    EXPECT_STREQ(record.szUrlPrefix, "/KZR");
    EXPECT_EQ(std::string(record.szPageFolder), install.Path() + "/htm");
    PexoStartupBlock block{};
    GetExtensionInfo(&block);
    EXPECT_STREQ(block.szServerName, "MarketingName: Brenmar Performance Analyzer");
    EXPECT_EQ(std::string(block.szFolder), install.Path());
    EXPECT_EQ(block.dwPortChoice, kPexoPortHttp);
  }
  {
    // Without the folder setting the installation folder is one blank.
    kzr::test::ScopedRegistry registry(kSection);
    PexoExtensionRecord record{};
    FillExtensionRecord(&record);
    EXPECT_EQ(std::string(record.szPageFolder), JoinPath(" ", "htm"));
  }
  PexoVersionInfo version{};
  EXPECT_EQ(GetExtensionVersion(&version), 1);
  EXPECT_EQ(version.dwExtensionVersion, 4u);
  EXPECT_STREQ(version.lpszExtensionDesc, "KZR");
  EXPECT_EQ(TerminateExtension(kPexoTermMustUnload), 1);
}

}  // namespace
